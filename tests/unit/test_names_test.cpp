// The suite's own names: every parameter of a parameterized test prints as text, so the
// list of tests and a failure say which case it is instead of dumping its bytes.
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TestNames, EveryParameterPrintsAsText) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.value_param() == nullptr) continue;
            EXPECT_EQ(std::string(test.value_param()).find("-byte object"), std::string::npos)
                << suite.name() << "." << test.name() << " needs a PrintTo for its parameter";
        }
    }
}

}  // namespace
