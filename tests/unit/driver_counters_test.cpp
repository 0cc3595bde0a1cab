// The one rule for which of a driver's counters count errors, over the names real drivers
// give: veth's and virtio_net's as `ethtool -S` shows them on this machine, and a few of
// the hardware drivers a lab meets.
#include <gtest/gtest.h>

#include <string>

#include "formats/driver_counters.h"

namespace {

// The driver belongs to the question because the same name can differ in meaning: missed_irqs is
// no error for bnxt_en but is one for a driver without a rule of its own.
struct RuleCase {
    const char* driver;
    const char* name;
    bool error;
};

}  // namespace

TEST(DriverCountersTest, ErrorCountersAreTheOnesThatSayErrorOrLoss) {
    // The near pairs mark the borders of the rule. An XDP drop is not counted, but an XDP_TX drop
    // or error is. Plain collisions are not, excessive or late ones are. Words are matched whole,
    // with a capital letter also starting a new one: rxErrorFrames counts, while interrupts, which
    // merely contains the letters err, does not. A change to the rule for one driver should be
    // checked against the whole table.
    const RuleCase cases[] = {
        // veth
        {"veth", "peer_ifindex", false},  // a fact: the index of the other end
        {"veth", "rx_queue_0_xdp_packets", false},
        {"veth", "rx_queue_0_xdp_bytes", false},
        {"veth", "rx_queue_0_drops", true},  // the ring was full: frames lost
        {"veth", "rx_queue_0_xdp_redirect", false},
        {"veth", "rx_queue_0_xdp_drops", false},  // the XDP program's own verdict
        {"veth", "rx_queue_0_xdp_tx", false},
        {"veth", "rx_queue_0_xdp_tx_errors", true},
        {"veth", "tx_queue_0_xdp_xmit", false},
        {"veth", "tx_queue_0_xdp_xmit_errors", true},
        // virtio_net
        {"virtio_net", "rx_drops", true},
        {"virtio_net", "rx0_drops", true},
        {"virtio_net", "rx_xdp_packets", false},
        {"virtio_net", "rx_xdp_tx", false},
        {"virtio_net", "rx_xdp_redirects", false},
        {"virtio_net", "rx_xdp_drops", false},
        {"virtio_net", "rx0_xdp_drops", false},
        {"virtio_net", "rx_kicks", false},
        {"virtio_net", "tx_xdp_tx", false},
        {"virtio_net", "tx_xdp_tx_drops", true},  // an XDP_TX that found no room
        {"virtio_net", "tx0_xdp_tx_drops", true},
        {"virtio_net", "tx_kicks", false},
        {"virtio_net", "tx_tx_timeouts", true},
        {"virtio_net", "tx0_tx_timeouts", true},
        // hardware
        {"e1000e", "rx_crc_errors", true},
        {"e1000e", "rx_missed_errors", true},
        {"e1000e", "rx_no_buffer_count", true},
        {"e1000e", "tx_abort_late_coll", true},
        {"e1000e", "tx_single_coll_ok", false},
        {"e1000e", "tx_deferred_ok", false},
        {"e1000e", "collisions", false},  // ordinary on a half-duplex link
        {"e1000e", "tx_timeout_count", true},
        {"e1000e", "alloc_rx_buff_failed", true},
        {"e1000e", "rx_align_errors", true},
        {"e1000e", "rx_csum_offload_good", false},
        {"e1000e", "rx_long_byte_count", false},
        {"e1000e", "tx_restart_queue", false},
        {"e1000e", "rx_hwtstamp_cleared", false},
        {"tg3", "tx_excessive_collisions", true},
        {"tg3", "tx_collide_2times", false},
        {"tg3", "rx_fcs_errors", true},
        {"tg3", "rx_jabbers", true},
        {"igb", "rx_fifo_errors", true},
        {"igb", "os2bmc_rx_by_bmc", false},
        {"r8169", "tx_underrun", true},
        {"mlx5_core", "rx_out_of_buffer", true},
        {"mlx5_core", "rx_over_run_phy", true},
        {"mlx5_core", "rx_xdp_drop", false},
        {"mlx5_core", "rx_wqe_err", true},
        {"mlx5_core", "tx_queue_wake", false},
        {"i40e", "port.rx_dropped", true},
        {"i40e", "port.tx_bytes", false},
        {"ice", "tx_timeout", true},
        {"hns3", "mac_tx_underrun_err_pkt_num", true},
        {"bnxt_en", "rxq0_resets", true},
        {"ixgbe", "fdir_miss", false},     // matched no flow-director filter: delivered
        {"ixgbe", "fdir_match", false},
        {"bnxt_en", "missed_irqs", false},  // served by polling, nothing lost
        {"other", "missed_irqs", true},
        {"other", "rxErrorFrames", true},
        {"other", "interrupts", false},  // "err" inside a word is no error
        {"other", "rx_packets", false},
        {"other", "tx_bytes", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows each name that a change to the
    // rule has turned.
    for (const RuleCase& c : cases)
        EXPECT_EQ(IsDriverErrorCounter(c.driver, c.name), c.error) << c.driver << " " << c.name;
}

TEST(DriverCountersTest, ShortNamesKeepTheWordsThatMatter) {
    // Queue numbers go, a direction given twice in a row is said once, and filler such as err,
    // pkt, num, count and counter is left out. The word errors goes when another word tells the
    // kind, so rx_crc_errors becomes rx CRC, but it stays in rx_errors, where rx alone would say
    // nothing. The last case is cut at 20 characters, which leaves the blank after "of" at its
    // end.
    const std::pair<const char*, const char*> cases[] = {
        {"rx_crc_errors", "rx CRC"},
        {"rx_queue_0_drops", "rx drops"},
        {"rx0_drops", "rx drops"},
        {"tx_tx_timeouts", "tx timeouts"},
        {"tx0_xdp_tx_drops", "tx XDP tx drops"},
        {"rx_errors", "rx errors"},
        {"tx_queue_0_xdp_xmit_errors", "tx XDP xmit"},
        {"port.rx_dropped", "port rx dropped"},
        {"rx_no_buffer_count", "rx no buffer"},
        {"mac_tx_underrun_err_pkt_num", "mac tx underrun"},
        {"a_very_long_counter_name_of_many_words", "a very long name of "},
    };
    for (const auto& [name, shortName] : cases) EXPECT_EQ(ShortDriverCounterName(name), shortName) << name;
}

TEST(DriverCountersTest, NamesFromOutsideAreMadeSafe) {
    // A run of characters outside letters, digits, dot, hyphen and underscore becomes one
    // underscore, and is dropped at the start of the name: "[0]: rx_bytes" loses its bracket and
    // gives 0_rx_bytes. A carriage return and line feed thus cannot begin a new line in what is
    // written later. The name ends at a zero byte, whose case needs the explicit length 9, as the
    // string would otherwise stop at that byte by itself. Longer names are cut to
    // kLongestDriverName.
    const std::pair<std::string, std::string> cases[] = {
        {"rx_crc_errors", "rx_crc_errors"},
        {"port.rx-bytes", "port.rx-bytes"},
        {"Rx Queue#0 Packets", "Rx_Queue_0_Packets"},
        {"[0]: rx_bytes", "0_rx_bytes"},
        {"rx\r\ndriver-counters 0 of 0", "rx_driver-counters_0_of_0"},
        {"../../etc", ".._.._etc"},
        {std::string("rx\0hidden", 9), "rx"},
        {"\xc3\xa4rger", "rger"},
        {"   ", ""},
        {std::string(40, 'n'), std::string(kLongestDriverName, 'n')},
    };
    for (const auto& [given, made] : cases) {
        EXPECT_EQ(DriverCounterNameFrom(given), made) << given;
        // Ties the two functions together: what the first one makes, the second accepts, except
        // for an empty result, which is no name.
        EXPECT_EQ(IsDriverCounterName(made), !made.empty()) << given;
    }
    // The check refuses a blank or a slash outright and does not clean the name first, so a raw
    // name has to go through DriverCounterNameFrom before it can pass.
    EXPECT_FALSE(IsDriverCounterName("rx crc"));
    EXPECT_FALSE(IsDriverCounterName("rx/crc"));
}
