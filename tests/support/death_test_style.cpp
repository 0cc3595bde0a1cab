// Every test starts with the default death-test style ("fast": the child is a fork of
// the test itself, so the parent can read the files it left). A test that sets another
// style for itself then cannot change how a later test in the same run behaves.
#include <gtest/gtest.h>

#include <memory>

namespace {

class DefaultDeathTestStyle : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

const bool listenerAdded = [] {
    // GoogleTest owns the listeners it is given.
    ::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<DefaultDeathTestStyle>().release());
    return true;
}();

}  // namespace
