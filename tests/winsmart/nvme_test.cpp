/*
 * Tests the NVMe health readers against a simulated machine. decode_nvme_health reads fields at
 * fixed offsets of the health log page, and log_page_is_empty judges from the page head whether a
 * driver held the page back. The two read methods send their requests through the DeviceLayer that
 * sim::Machine hands out. Each read test sets up drives, runs one or both methods, and checks the
 * decoded values, the requests sent and the diagnostic lines; expect_clean then confirms that no
 * problem or open handle is left.
 */
#include "sim_drives.hpp"
#include "winsmart/drive_detail.hpp"
#include "winsmart/nvme.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace kelvane;
using namespace kelvane::winsmart;
namespace sim = kelvane::winsmart::sim;

namespace {

// The message after << is evaluated only when the check fails, so front() is called only on a
// non-empty list.
void expect_clean(const sim::Machine& m) {
    EXPECT_TRUE(m.problems.empty()) << m.problems.front();
    EXPECT_TRUE(m.open_handles.empty()) << m.open_handles.size() << " handle(s) left open";
}

// 2^64 is the lowest value that needs the upper half of a 16-byte counter.
const u128 TWO_64 = static_cast<u128>(1) << 64;

}  // namespace

// These are the values decoded from the healthy page at the health log's standard offsets. The
// temperature is stored as 310 K and reported as 37.
TEST(NvmeDecode, FieldsAtTheirOffsets) {
    const sim::Page p = sim::healthy_page();
    const NvmeHealth h = decode_nvme_health(p);
    EXPECT_EQ(h.critical_warning, 0u);
    EXPECT_EQ(h.temperature, 37);
    EXPECT_EQ(h.available_spare, 100u);
    EXPECT_EQ(h.available_spare_threshold, 10u);
    EXPECT_EQ(h.percentage_used, 3u);
    EXPECT_EQ(h.data_units_read, 123456u);
    EXPECT_EQ(h.data_units_written, 654321u);
    EXPECT_EQ(h.power_cycles, 1500u);
    EXPECT_EQ(h.power_on_hours, 1234u);
    EXPECT_EQ(h.unsafe_shutdowns, 42u);
    EXPECT_EQ(h.media_errors, 0u);
    EXPECT_EQ(h.num_err_log_entries, 7u);
}

TEST(NvmeDecode, EdgeValues) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        std::function<void(const NvmeHealth&)> check;
    };
    // Each case overwrites bytes at one offset of a healthy page. The temperature is two
    // little-endian bytes in kelvin, less 273: 36 01 is 310, giving 37, and 00 01 is 256, giving
    // -17. Zero means no reading and becomes nullopt.
    const Case cases[] = {
        {"310 K", 1, {0x36, 0x01}, [](const NvmeHealth& h) { EXPECT_EQ(h.temperature, 37); }},
        {"0 K", 1, {0x00, 0x00}, [](const NvmeHealth& h) {
             EXPECT_EQ(h.temperature, std::nullopt);
             EXPECT_EQ(h.power_on_hours, 1234u);  // the rest is still decoded
         }},
        {"256 K", 1, {0x00, 0x01}, [](const NvmeHealth& h) { EXPECT_EQ(h.temperature, -17); }},
        {"warning", 0, {0x04}, [](const NvmeHealth& h) { EXPECT_EQ(h.critical_warning, 4u); }},
        {"units", 32, {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         [](const NvmeHealth& h) { EXPECT_EQ(h.data_units_read, 1000u); }},
        {"2^64", 160, {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0},
         [](const NvmeHealth& h) { EXPECT_EQ(h.media_errors, TWO_64); }},
        {"top bit", 128, std::vector<std::uint8_t>(16, 0xFF),
         [](const NvmeHealth& h) { EXPECT_EQ(h.power_on_hours, ~static_cast<u128>(0)); }},
        {"worn out", 5, {0xFF}, [](const NvmeHealth& h) { EXPECT_EQ(h.percentage_used, 255u); }},
    };
    // A new page for each case keeps one case's edits out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Page p = sim::healthy_page();
        std::copy(c.bytes.begin(), c.bytes.end(), p.begin() + static_cast<long>(c.offset));
        c.check(decode_nvme_health(p));
    }
}

TEST(NvmeDecode, EveryCounterIsSixteenBytesWide) {
    const struct {
        std::size_t offset;
        u128 NvmeHealth::*field;
    } counters[] = {{32, &NvmeHealth::data_units_read},  {48, &NvmeHealth::data_units_written},
                    {112, &NvmeHealth::power_cycles},     {128, &NvmeHealth::power_on_hours},
                    {144, &NvmeHealth::unsafe_shutdowns}, {160, &NvmeHealth::media_errors},
                    {176, &NvmeHealth::num_err_log_entries}};
    // Setting bits 64 and 127 must add exactly 2^64 + 2^127 to the healthy value, which is below
    // 2^64, so all 16 bytes are read. Flipping the first byte after the counter shows the read
    // stops at 16.
    for (const auto& c : counters) {
        sim::Page p = sim::healthy_page();
        const u128 low = decode_nvme_health(p).*c.field;
        p[c.offset + 8] = 0x01;   // 2^64
        p[c.offset + 15] = 0x80;  // 2^127
        p[c.offset + 16] ^= 0xFF; // the next field must not leak in
        const u128 expected = low + TWO_64 + (static_cast<u128>(1) << 127);
        EXPECT_TRUE(decode_nvme_health(p).*c.field == expected) << "counter at " << c.offset;
    }
}

// Only bytes 0 to 63 decide. A nonzero counter at 128 still leaves the page empty, while one set
// byte at 63 or at 0 does not.
TEST(NvmeDecode, EmptyPageRuleLooksAtTheFirst64BytesOnly) {
    sim::Page p{};
    EXPECT_TRUE(log_page_is_empty(p));
    sim::put_le(&p[128], 5000, 16);  // power-on hours set, the head still zero
    EXPECT_TRUE(log_page_is_empty(p));
    p[63] = 1;
    EXPECT_FALSE(log_page_is_empty(p));
    sim::Page q{};
    q[0] = 0x01;
    EXPECT_FALSE(log_page_is_empty(q));
}

TEST(NvmeMethods, RequestsAreLaidOutAsTheDriversExpect) {
    // The simulated drivers check every word of both requests.
    sim::Machine m;
    m.drives[0].method1 = sim::Reply::Page;
    m.drives[0].method2 = sim::Reply::Page;
    m.drives[0].page = sim::healthy_page();
    auto io = m.layer();
    EXPECT_TRUE(read_nvme_health(io, 0));
    EXPECT_TRUE(read_nvme_health_passthrough(io, 0));
    expect_clean(m);
    // Each method sends exactly one request with no retry; the first member of each pair is the
    // drive number.
    EXPECT_EQ(m.requests, (std::vector<std::pair<int, std::uint32_t>>{{0, 0x2D1400}, {0, 0x2DD3C0}}));

    // The sizes and one word of each request are pinned here, so a layout change fails this test
    // as well as the simulated driver's checks.
    const auto r1 = method1_request();
    EXPECT_EQ(r1.size(), 560u);
    EXPECT_EQ(_le(r1, 24, 4), 40u);
    const auto r2 = method2_request();
    EXPECT_EQ(r2.size(), 656u);
    EXPECT_EQ(_le(r2, 120, 4), 0x007F0002u);
}

TEST(NvmeMethods, OutcomesAndTheirDiagnosticLines) {
    sim::Machine m;
    m.drives[0].method1 = sim::Reply::Page;  // a plain NVMe drive
    m.drives[0].method2 = sim::Reply::Page;
    m.drives[0].page = sim::healthy_page();
    m.drives[1].method1 = sim::Reply::ZeroPage;  // a RAID driver that holds the page back
    m.drives[1].method2 = sim::Reply::ZeroPage;
    // 48 returned bytes cover only the reply's header and no byte of the page. With the zero page,
    // the empty rule rejects the reply, and the count appears in the line.
    m.drives[1].method1_returned = 48;
    m.drives[2].access = {0};                   // behind RAID: only the lowest level opens
    m.drives[2].method1 = sim::Reply::Refuse;   // method 1 refused
    m.drives[2].method2 = sim::Reply::Page;     // method 2 answering
    m.drives[2].page = sim::healthy_page();
    m.drives[2].page[0] = 0x02;
    auto io = m.layer();

    struct Case {
        int drive;
        bool m1, m2;
        std::vector<std::string> lines1, lines2;
    };
    // Each case gives whether each method returns health and the exact lines each one adds to its
    // DiagLines.
    const Case cases[] = {
        {0, true, true, {"  PhysicalDrive0: NVMe health OK!"}, {"  PhysicalDrive0: PASSTHROUGH OK!"}},
        {1, false, false, {"  PhysicalDrive1: log page pusty (RAID blokuje?), bytes_returned=48"},
         {"  PhysicalDrive1: passthrough log pusty"}},
        {2, false, true, {"  PhysicalDrive2: DeviceIoControl STORAGE_PROTOCOL FAIL err=50"},
         {"  PhysicalDrive2: PASSTHROUGH OK!"}},
        // No drive: method 1 says so with the last open's code, method 2 says nothing.
        {7, false, false, {"  PhysicalDrive7: nie mozna otworzyc, err=2"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        DiagLines l1, l2;
        const auto h1 = read_nvme_health(io, c.drive, &l1);
        const auto h2 = read_nvme_health_passthrough(io, c.drive, &l2);
        EXPECT_EQ(h1.has_value(), c.m1);
        EXPECT_EQ(h2.has_value(), c.m2);
        EXPECT_EQ(l1, c.lines1);
        EXPECT_EQ(l2, c.lines2);
        // Without the switch the same outcome, and nothing is said.
        EXPECT_EQ(read_nvme_health(io, c.drive), h1);
        EXPECT_EQ(read_nvme_health_passthrough(io, c.drive), h2);
    }
    // Method 2 decodes the altered first byte, so it read this drive's own page.
    EXPECT_EQ(read_nvme_health_passthrough(io, 2)->critical_warning, 2u);
    expect_clean(m);
}

TEST(NvmeMethods, ShortReplyStillReadsTheFixedOffsets) {
    sim::Machine m;
    m.drives[0].method1 = sim::Reply::Page;
    m.drives[0].page = sim::healthy_page();
    // 48 + 64 is the header plus the first 64 page bytes. The temperature at 1 and the written
    // units at 48 lie inside, the power-on hours at 128 do not, and the nonzero head passes the
    // empty rule.
    m.drives[0].method1_returned = 48 + 64;  // the driver writes only the head of the page
    auto io = m.layer();
    DiagLines lines;
    const auto h = read_nvme_health(io, 0, &lines);
    ASSERT_TRUE(h);
    EXPECT_EQ(lines, (DiagLines{"  PhysicalDrive0: NVMe health OK!"}));
    EXPECT_EQ(h->temperature, 37);
    EXPECT_EQ(h->data_units_written, 654321u);
    EXPECT_EQ(h->power_on_hours, 0u);  // not written: still the zero fill
    expect_clean(m);
}

TEST(NvmeMethods, AFailingDeviceLayerClosesTheHandleAndReportsTheError) {
    sim::Machine m;
    m.drives[0] = {};
    DeviceLayer io = m.layer();
    // Every DeviceIoControl call throws. Method 1 returns nullopt without a line, method 2 reports
    // the exception text, and expect_clean confirms that the handle was still closed.
    io.device_io_control = [](Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                              std::uint32_t*) -> bool { throw std::runtime_error("urzadzenie zniknelo"); };
    DiagLines l1, l2;
    EXPECT_EQ(read_nvme_health(io, 0, &l1), std::nullopt);
    EXPECT_TRUE(l1.empty());
    EXPECT_EQ(read_nvme_health_passthrough(io, 0, &l2), std::nullopt);
    EXPECT_EQ(l2, (DiagLines{"  PhysicalDrive0: passthrough wyjatek urzadzenie zniknelo"}));
    expect_clean(m);
}
