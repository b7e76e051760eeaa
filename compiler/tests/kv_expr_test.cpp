#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/variable.h>

#include "reader_fixture.h"

namespace {

std::string expression(nrc_reader *r, mrb_value v) { return show_expr(nrc_read_expression(r, v, false)); }
std::string expression_or_read(nrc_reader *r, mrb_value v) { return show_expr(nrc_read_expression(r, v, true)); }
std::string operation(nrc_reader *r, mrb_value v) { return show_op(nrc_read_operation(r, v)); }

TEST(KvExpression, ReadsEachKindTheDeclarationLanguageRecords) {
    expect_reads({{"flow.app_id", "field app_id"},
                  {"flow.inspection.sni", "field inspection.sni"},
                  {"RawExpr.new('field', :x)", "field x"},
                  {"capture(:host)", "capture host"},
                  {"assigned_app_id", "winning_app"},
                  {"payload_at(2, 4)", "payload 2 4"},
                  {"payload_at(nil, -1)", "payload 0 -1"},
                  {"seconds(flow.app_id)", "seconds(field app_id)"},
                  {"5.minutes", "duration 300 5m"},
                  {"0.seconds", "duration 0 0s"},
                  {"2.hours", "duration 7200 2h"},
                  {"RawDuration.new(9223372036854775807, 9223372036854775807, :s)",
                   "duration 9223372036854775807 9223372036854775807s"},
                  {"1", "literal 1"},
                  {"4611686018427387904", "literal 4611686018427387904"},  // a heap Integer
                  {"-2.5", "literal -2.5f"},
                  {"\"a\\0b\"", "literal \"a\\0b\""},
                  {"true", "literal true"},
                  {"false", "literal false"}},
                 expression);
}

TEST(KvExpression, RefusesValuesThatAreNotExpressions) {
    expect_reads(
        {
            {"nil", "TypeError: KV values cannot be nil"},
            {"flow", "TypeError: flow is a receiver; write flow.<field>"},
            {"flow.classifier", "TypeError: flow.classifier is a receiver; write flow.classifier.<slot>"},
            {":app", "TypeError: expected KV value expression"},
            {"[1]", "TypeError: expected KV value expression"},
            {"Object.new", "TypeError: expected KV value expression"},
            {"1.0 / 0", "TypeError: non-finite metadata number"},
            {"RawExpr.new(:field)", "TypeError: expected operand name"},
            {"capture(nil)", "TypeError: expected operand name"},
            {"capture(1)", "TypeError: expected string or symbol"},
            {"RawExpr.new(3, 'x')", "TypeError: expected string or symbol"},
            {"RawExpr.new(:bogus, 'x')", "TypeError: unsupported KV expression"},
            {"clear_sni", "TypeError: unsupported KV expression"},
            // A KV read is a value only where the caller allows one.
            {"kv(:hosts)[{name: flow.app_id}]", "TypeError: unsupported KV expression"},
            {"RawExpr.new(:seconds, RawExpr.new('field', 'a'))", "TypeError: seconds() requires a field"},
            {"RawExpr.new(:seconds, 5)", "TypeError: seconds() requires a field"},
            {"RawExpr.new(:seconds, RawExpr.new(:field))", "TypeError: expected operand name"},
            {"RawExpr.new(:payload, [1])", "TypeError: invalid declaration record"},
            {"RawExpr.new(:payload, 1)", "TypeError: invalid declaration record"},
            {"payload_at(1, '2')", "TypeError: expected integer"},
            {"RawDuration.new(301, 5, :m)", "TypeError: invalid duration provenance"},
            {"RawDuration.new(5, 5, :ms)", "TypeError: invalid duration provenance"},
            {"RawDuration.new(5, 5, 's')", "TypeError: invalid duration provenance"},
            {"RawDuration.new(5, nil, :s)", "TypeError: invalid duration provenance"},
            {"RawDuration.new(0, -0, :h)", "duration 0 0h"},
            {"RawDuration.new(-60, -1, :m)", "TypeError: negative duration"},
            {"RawDuration.new('5', 5, :s)", "TypeError: expected integer"},
            // 2^62 minutes wrap to exactly 0 seconds in 64 bits
            {"RawDuration.new(0, 4611686018427387904, :m)", "TypeError: invalid duration provenance"},
        },
        expression);
}

TEST(KvExpression, KvReadWhereAllowed) {
    ReaderFixture f;
    ASSERT_NE(f.run("accept.nrb", "\n$v = kv(:hosts)[{name: flow.app_id, port: 443}]\n$h = kv('t').has?({})\n"),
              nullptr)
        << f.error();
    std::string shown;
    mrb_state *mrb = f.mrb();
    mrb_value get = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$v"));
    mrb_value has = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$h"));
    ASSERT_EQ(f.read([&](nrc_reader *r) { shown = expression_or_read(r, get); }), "");
    EXPECT_EQ(shown, "kv(get hosts {name: field app_id, port: literal 443} @accept.nrb:2:1)");
    ASSERT_EQ(f.read([&](nrc_reader *r) { shown = expression_or_read(r, has); }), "");
    EXPECT_EQ(shown, "kv(has t {} @accept.nrb:3:1)");
}

TEST(KvOperation, ReadsTheRecordedOperations) {
    ReaderFixture f;
    const char *source =
        "$o = ActionsHolder.new\n"
        "\n"
        "$o.kv_set(:hosts, key: {name: flow.app_id}, value: capture(:host), ttl: 5.minutes)\n"
        "$o.kv_set_if_absent('seen', key: {}, value: true)\n"
        "$o.kv_delete(:hosts, key: {name: 'x'})\n"
        "$o.kv_incr(:hits, key: {app: assigned_app_id}, by: 2)\n"
        "$o.kv_incr(:hits, key: {app: assigned_app_id})\n"
        "$a = $o.attributes[:kv_actions]\n";
    ASSERT_NE(f.run("ops.nrb", source), nullptr) << f.error();
    mrb_state *mrb = f.mrb();
    mrb_value actions = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$a"));
    nrc_kv_op_list list{};
    ASSERT_EQ(f.read([&](nrc_reader *r) { list = nrc_read_operations(r, actions); }), "");
    std::vector<std::string> shown;
    for (size_t i = 0; i < list.count; ++i) shown.push_back(show_op(list.items[i]));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "set hosts {name: field app_id} value capture host ttl duration 300 5m @ops.nrb:3:1",
                         "set_if_absent seen {} value literal true @ops.nrb:4:1",
                         "delete hosts {name: literal \"x\"} @ops.nrb:5:1",
                         "incr hits {app: winning_app} value literal 2 @ops.nrb:6:1",
                         "incr hits {app: winning_app} value literal 1 @ops.nrb:7:1",
                     }));
}

TEST(KvOperation, ShapesAndTheirMessages) {
    const std::string at = ", ['k.nrb', 5, 1]]";
    expect_reads(
        {
            {"['get', 'hosts', {name: flow.app_id}, nil, nil" + at, "get hosts {name: field app_id} @k.nrb:5:1"},
            {"[:incr, :hits, {}, 1, nil" + at, "incr hits {} value literal 1 @k.nrb:5:1"},
            {"['count', 'c', {'a' => 1}, :ignored, 30.seconds" + at,
             "count c {a: literal 1} ttl duration 30 30s @k.nrb:5:1"},
            {"['incr', 'hits', {}, nil, nil" + at, "TypeError: KV values cannot be nil"},
            {"['get', 'hosts', {}, nil, nil]", "TypeError: invalid declaration record"},  // five elements
            {"[]", "TypeError: invalid declaration record"},
            {"'get'", "TypeError: invalid declaration record"},
            {"nil", "TypeError: invalid declaration record"},
            {"['fetch', 'hosts', {}, nil, nil" + at, "TypeError: unknown KV operation"},
            {"[nil, 'hosts', {}, nil, nil" + at, "TypeError: unknown KV operation"},
            {"[1, 'hosts', {}, nil, nil" + at, "TypeError: expected string or symbol"},
            {"['get', nil, {}, nil, nil" + at, "TypeError: KV operation requires a table name"},
            {"['get', 'hosts', [], nil, nil" + at, "TypeError: KV key must be a hash"},
            {"['get', 'hosts', nil, nil, nil" + at, "TypeError: KV key must be a hash"},
            {"['get', 'hosts', {nil => 1}, nil, nil" + at, "TypeError: KV key field requires a name"},
            {"['get', 'hosts', {1 => 1}, nil, nil" + at, "TypeError: expected string or symbol"},
            {"['get', 'hosts', {a: nil}, nil, nil" + at, "TypeError: KV values cannot be nil"},
            {"['get', 'hosts', {a: kv(:t)[{}]}, nil, nil" + at, "TypeError: unsupported KV expression"},
            {"['set', 't', {}, kv(:t)[{}], nil" + at, "TypeError: unsupported KV expression"},
            {"['set', 't', {}, 1, :soon" + at, "TypeError: expected KV value expression"},
            {"['set', 't', {}, 1, nil, ['k.nrb', 0, 1]]", "TypeError: invalid source location"},
        },
        operation);

    auto operations = [](nrc_reader *r, mrb_value v) {
        nrc_kv_op_list l = nrc_read_operations(r, v);
        std::string out = std::to_string(l.count);
        for (size_t i = 0; i < l.count; ++i) out += "; " + show_op(l.items[i]);
        return out;
    };
    expect_reads({{"nil", "0"},
                  {"[]", "0"},
                  {"[['has', 't', {}, nil, nil" + at + ", ['delete', 'u', {}, nil, nil" + at + "]",
                   "2; has t {} @k.nrb:5:1; delete u {} @k.nrb:5:1"},
                  {"{}", "TypeError: expected array"},
                  {"[['has', 't', {}, nil, nil" + at + ", 7]", "TypeError: invalid declaration record"}},
                 operations);
}

}  // namespace
