// ShowHelpMenu: the menu of help topics and the one topic chosen from it, on F1 during
// the run (returning) or for a help request on the command line (exiting, with the
// background painted first and the program ended afterwards).
#include "screen/help_menu.h"

#include <cstdint>
#include <cstdio>

#include "ground/cp437.h"
#include "ground/program_exit.h"
#include "screen/help_texts.h"
#include "state/run_state.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kFirstTopicId = 101;
constexpr int kLastTopicId = 109;

MenuDefinition HelpMenuData() {
    MenuDefinition menu;
    menu.title = "Index der Hilfsbildschirme"_cp437;
    for (const HelpTopic& topic : HelpTopics()) menu.entries.push_back({std::string(topic.menuText), topic.id});
    return menu;
}

}  // namespace

void ShowHelpMenu(HelpMode mode) {
    bool exiting = mode == HelpMode::Exiting;
    // Standard output is the screen's terminal once the screen is built; a newline
    // there would scroll it under the drawn cells, so it goes out only before.
    if (exiting) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
        ScreenFill(0xB2, 0x03);  // ▓
        runState.videoMode = static_cast<std::uint16_t>(VideoMode());
        MouseHide();
    }

    MouseShow();
    int id = MenuRun(HelpMenuData());
    MouseHide();

    const HelpTopic* topic = FindHelpTopic(id);
    if (id >= kFirstTopicId && id <= kLastTopicId && topic != nullptr) HelpShow(topic->title, topic->lines);

    if (!exiting) return;
    ScreenFill(' ', 0x03);
    ScreenFlush();
    EndProgram();
}
