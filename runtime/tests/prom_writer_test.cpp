/*
 * The Prometheus writer: name rules, HELP and TYPE once per section with the collision rule,
 * escaping, the bounded appender's edge at the end of the buffer, and the callback registry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/prom_emit_registry.h"
#include "metrics/prom_writer.h"
#include "nv/nv_errno.h"
#include "prom_page_check.h"

namespace {

struct Page {
    std::vector<char> buffer = std::vector<char>(1 << 16);
    nv_prom_writer w{};
    explicit Page(const char *owner = nullptr) { prom_writer_init(&w, buffer.data(), 0, 1 << 16, owner); }
    std::string text() const { return std::string(buffer.data(), static_cast<size_t>(w.length)); }
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} /* namespace */

TEST(PromWriter, RefusedNamesWriteNothingAndWarnOnce) {
    Page p;
    testing::internal::CaptureStderr();
    for (const char *name : {"9lives", "a-b", "", static_cast<const char *>(nullptr)}) {
        nv_prom_emit_help(&p.w, name, "h");
        nv_prom_emit_type(&p.w, name, "gauge");
        nv_prom_emit_gauge(&p.w, name, nullptr, 1);
        nv_prom_emit_counter_labels(&p.w, name, nullptr, 0, 1);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.text(), "");
    /* Once per process: an earlier test of this process may already have used the warning. */
    EXPECT_LE(count_of(log, "not a valid metric name"), 1u);
    EXPECT_EQ(count_of(log, "'a-b'"), 0u);
}

TEST(PromWriter, LongNameIsWrittenUntyped) {
    Page p;
    const std::string name(130, 'n');
    nv_prom_emit_help(&p.w, name.c_str(), "h");
    nv_prom_emit_type(&p.w, name.c_str(), "gauge");
    nv_prom_emit_gauge(&p.w, name.c_str(), nullptr, 3);
    EXPECT_EQ(p.text(), name + " 3\n");
}

TEST(PromWriter, MetadataOncePerSectionAndFirstOwnerWins) {
    Page p("plugin-a");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; i++) {
        nv_prom_emit_help(&p.w, "shared_total", "from a");
        nv_prom_emit_type(&p.w, "shared_total", "counter");
    }
    prom_writer_set_owner(&p.w, "plugin-b");
    nv_prom_emit_help(&p.w, "shared_total", "from b");
    nv_prom_emit_type(&p.w, "shared_total", "gauge");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.text(), "# HELP shared_total from a\n# TYPE shared_total counter\n");
    EXPECT_LE(count_of(log, "metadata collision for shared_total between plugin-a and plugin-b"), 1u);
    prom_writer_clear_meta(&p.w);
    nv_prom_emit_type(&p.w, "shared_total", "counter");
    EXPECT_EQ(count_of(p.text(), "# TYPE shared_total"), 2u) << "a new section starts empty";
    nv_prom_emit_type(&p.w, "untyped_x", "");
    EXPECT_EQ(count_of(p.text(), "untyped_x"), 0u);
}

TEST(PromWriter, FullMetadataTableStillWritesSamples) {
    Page p;
    for (int i = 0; i < 129; i++) {
        const std::string name = "m" + std::to_string(i);
        nv_prom_emit_help(&p.w, name.c_str(), "h");
        nv_prom_emit_gauge(&p.w, name.c_str(), nullptr, i);
    }
    const std::string text = p.text();
    EXPECT_EQ(count_of(text, "# HELP "), 128u);
    EXPECT_NE(text.find("\nm128 128\n"), std::string::npos);
    EXPECT_EQ(text.find("# HELP m128 "), std::string::npos);
}

TEST(PromWriter, EscapingOfHelpLabelsAndValues) {
    Page p;
    nv_prom_emit_help(&p.w, "x", "line\nback\\slash");
    const nv_prom_label pairs[4] = {{"a", "q\"n\nb\\"}, {"", "skipped"}, {nullptr, "skipped"}, {"c", nullptr}};
    nv_prom_emit_gauge_labels(&p.w, "x", pairs, 4, 0.1);
    nv_prom_emit_counter(&p.w, "x", "kind=\"flows\"", 2);
    nv_prom_emit_counter(&p.w, "x", "k=\"a\\\"b\\\\c\\nd\\xe\nf\"", 2);
    nv_prom_emit_gauge_labels(&p.w, "y", pairs + 1, 2, 1);
    EXPECT_EQ(p.text(), "# HELP x line\\nback\\\\slash\n"
                        "x{a=\"q\\\"n\\nb\\\\\",c=\"\"} 0.10000000000000001\n"
                        "x{kind=\"flows\"} 2\n"
                        "x{k=\"a\\\"b\\\\c\\nd\\\\xe\\nf\"} 2\n"
                        "y 1\n");
}

TEST(PromWriter, AppendStopsOneByteBeforeTheEnd) {
    char buf[8];
    nv_prom_writer w{};
    prom_writer_init(&w, buf, 0, sizeof buf, nullptr);
    prom_append(&w, "%s", "abcdefghij");
    EXPECT_EQ(w.length, 7);
    EXPECT_STREQ(buf, "abcdefg");
    prom_append_char(&w, 'z');
    EXPECT_EQ(w.length, 7);
}

TEST(PromRender, BufferSizeEdges) {
    size_t len = 1;
    EXPECT_EQ(nv_prometheus_render(nullptr, 16, nullptr, &len), NV_EINVAL);
    EXPECT_EQ(len, 0u);
    char one[1];
    EXPECT_EQ(nv_prometheus_render(one, 1, nullptr, &len), NV_EINVAL);
    EXPECT_EQ(nv_prometheus_render(one, 1, nullptr, nullptr), NV_EINVAL);
    std::vector<char> big(1 << 20);
    ASSERT_EQ(nv_prometheus_render(big.data(), big.size(), nullptr, &len), 0);
    const std::string full(big.data(), len);
    std::vector<char> exact(len + 1);
    size_t got = 0;
    EXPECT_EQ(nv_prometheus_render(exact.data(), exact.size(), nullptr, &got), NV_EMSGSIZE);
    EXPECT_EQ(got, len);
    std::vector<char> fits(len + 2);
    EXPECT_EQ(nv_prometheus_render(fits.data(), fits.size(), nullptr, &got), 0);
    EXPECT_EQ(std::string(fits.data(), got), full);
    char tiny[2];
    EXPECT_EQ(nv_prometheus_render(tiny, 2, nullptr, &got), NV_EMSGSIZE);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(tiny[1], '\0');
}

namespace {

void emit_plugin_metric(nv_prom_writer *w, void *value) {
    nv_prom_emit_help(w, "nvtest_plugin_metric", "one metric two plug-ins declare");
    nv_prom_emit_type(w, "nvtest_plugin_metric", "gauge");
    const nv_prom_label label{"plugin", w->owner};
    nv_prom_emit_gauge_labels(w, "nvtest_plugin_metric", &label, 1, *static_cast<double *>(value));
}

} /* namespace */

TEST(PromRender, CallbackRegistryAndCollisionOnThePage) {
    double a = 1, b = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_runtime_register_prometheus_emit_cb(nullptr, emit_plugin_metric, &a), -1);
    EXPECT_EQ(nv_runtime_register_prometheus_emit_cb("x", nullptr, &a), -1);
    EXPECT_EQ(nv_runtime_register_prometheus_emit_cb(std::string(32, 'o').c_str(), emit_plugin_metric, &a), -1);
    ASSERT_EQ(nv_runtime_register_prometheus_emit_cb(std::string(31, 'o').c_str(), emit_plugin_metric, &a), 0);
    ASSERT_EQ(nv_runtime_register_prometheus_emit_cb("plugin-b", emit_plugin_metric, &b), 0);
    EXPECT_EQ(nv_runtime_register_prometheus_emit_cb("plugin-b", emit_plugin_metric, &b), -1);
    std::vector<char> buf(1 << 20);
    size_t len = 0;
    ASSERT_EQ(nv_prometheus_render(buf.data(), buf.size(), nullptr, &len), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("owner id too long: " + std::string(32, 'o')), std::string::npos);
    EXPECT_NE(log.find("duplicate plugin metric callback owner: plugin-b"), std::string::npos);
    const std::string page(buf.data(), len);
    EXPECT_EQ(count_of(page, "# TYPE nvtest_plugin_metric gauge"), 1u);
    EXPECT_NE(page.find("nvtest_plugin_metric{plugin=\"plugin-b\"} 2"), std::string::npos);
    const auto samples = nv_test::check_prometheus_page(page);
    EXPECT_EQ(samples.at("nvtest_plugin_metric{plugin=\"plugin-b\"}"), 2);

    EXPECT_EQ(nv_runtime_unregister_prometheus_emit_cb(std::string(31, 'o').c_str()), 0);
    EXPECT_EQ(nv_runtime_unregister_prometheus_emit_cb("plugin-b"), 0);
    EXPECT_EQ(nv_runtime_unregister_prometheus_emit_cb("never-registered"), 0);

    std::vector<std::string> owners;
    for (int i = 0; i < 128; i++) owners.push_back("owner" + std::to_string(i));
    for (const std::string &o : owners) ASSERT_EQ(nv_runtime_register_prometheus_emit_cb(o.c_str(), emit_plugin_metric, &a), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_runtime_register_prometheus_emit_cb("owner128", emit_plugin_metric, &a), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("plugin metric callback registry full"), std::string::npos);
    for (const std::string &o : owners) nv_runtime_unregister_prometheus_emit_cb(o.c_str());
}
