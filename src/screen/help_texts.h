// The program's manual: the nine help topics with their menu texts, ids, viewer titles
// and text lines. Texts are code page 437; every line is padded with blanks to 53.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kHelpLineWidth = 53;

struct HelpTopic {
    std::string_view menuText;
    int id = 0;
    std::string_view title;
    std::vector<std::string> lines;
};

// In menu order.
const std::vector<HelpTopic>& HelpTopics();
// The topic of an id, or null when no topic has it.
const HelpTopic* FindHelpTopic(int id);
