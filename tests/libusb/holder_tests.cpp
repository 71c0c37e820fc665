// Finding the programs that hold a device node open, on ordinary files standing for the node.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "userdriver/libusb/NodeHolders.h"
#include "tests/libusb/HolderProcess.h"
#include "tests/libusb/LibusbFixture.h"

namespace fx2::testing {
namespace {

using driver::NodeHolder;
using driver::ProcessesHolding;

class NodeHoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fx2-node-XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        m_node = pattern;
    }
    void TearDown() override { unlink(m_node.c_str()); }

    std::string m_node;
};

TEST_F(NodeHoldersTest, NamesEachOtherProcessWithTheFileOpenButNotThisOne) {
    const int own = open(m_node.c_str(), O_RDONLY);  // this process holds it too
    ASSERT_GE(own, 0);
    EXPECT_TRUE(ProcessesHolding(m_node).empty());

    HolderProcess first(m_node);
    HolderProcess second(m_node);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_GT(second.Pid(), 0);
    std::vector<NodeHolder> holders;
    // posix_spawn returns before the child's descriptors are in place: wait until both show.
    EXPECT_TRUE(WaitUntil([&] {
        holders = ProcessesHolding(m_node);
        return holders.size() == 2;
    })) << driver::DescribeHolders(holders);
    const pid_t low = std::min(first.Pid(), second.Pid());
    const pid_t high = std::max(first.Pid(), second.Pid());
    EXPECT_EQ(holders, (std::vector<NodeHolder>{{low, "sleep"}, {high, "sleep"}}));
    EXPECT_EQ(driver::DescribeHolders(holders), "process " + std::to_string(low) +
                                                    " (sleep), process " + std::to_string(high) +
                                                    " (sleep)");
    close(own);
}

TEST_F(NodeHoldersTest, AnotherFileOrAMissingNodeHasNoHolders) {
    HolderProcess holder(m_node);
    ASSERT_TRUE(WaitUntil([&] { return ProcessesHolding(m_node).size() == 1; }));
    char other[] = "/tmp/fx2-other-XXXXXX";
    const int fd = mkstemp(other);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ProcessesHolding(other).empty());
    close(fd);
    unlink(other);
    EXPECT_TRUE(ProcessesHolding("/nonexistent/fx2-node").empty());
    // A different process table, as the scan's root: nothing under it holds the node.
    EXPECT_TRUE(ProcessesHolding(m_node, "/nonexistent/proc").empty());
}

}  // namespace
}  // namespace fx2::testing
