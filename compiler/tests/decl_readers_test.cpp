#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/proc.h>

#include "reader_fixture.h"

namespace {

std::string show_literal_of(nrc_reader *r, mrb_value v) { return show_literal(nrc_read_literal(r, v)); }

TEST(DeclReaderLiteral, ReadsNestedDataInOrder) {
    expect_reads(
        {
            {R"({a: 1, "b" => [true, 2.5, "x"], c: nil})", R"({a:1,b:[true,2.5f,"x"],c:nil})"},
            {"inner = [1]; [inner, inner]", "[[1],[1]]"},  // shared, not nested: read twice
            {"h = {}; [h, {k: h}]", "[{},{k:{}}]"},
            {"a = [1]; [[a, [a]], a]", "[[[1],[[1]]],[1]]"},
            {R"(["a\0b", false, -0.5, {}])", R"(["a\0b",false,-0.5f,{}])"},
            {R"({"a b": 1, :+ => 2})", R"({a b:1,+:2})"},  // symbol text is the bare name
            {"h = {a: 1, b: 2}; h.delete(:a); h[:a] = 3; h", "{b:2,a:3}"},  // insertion order
            {"(1..40).map { |i| [i.to_s, i] }.to_h.select { |k, _| k.to_i > 38 }", "{39:39,40:40}"},
        },
        show_literal_of);
}

TEST(DeclReaderLiteral, RefusesWhatADeclarationCannotHold) {
    expect_reads(
        {
            {R"({a: 1, "a" => 2})", "TypeError: duplicate normalized metadata key"},
            // Past the pairwise limit the duplicate is found through the key set.
            {R"(h = {}; (1..30).each { |i| h["k#{i}"] = i }; h[:k17] = 0; h)",
             "TypeError: duplicate normalized metadata key"},
            {"a = [1]; a << a; a", "TypeError: declaration data cannot contain cycles"},
            {"h = {}; h[:x] = [h]; h", "TypeError: declaration data cannot contain cycles"},
            // found after leaving sibling subtrees that share containers with the path
            {"x = [1]; y = [[x, [x]], {k: x}, x]; x << y; y", "TypeError: declaration data cannot contain cycles"},
            {"{a: :sym}", "TypeError: unsupported metadata value"},
            {"[1..2]", "TypeError: unsupported metadata value"},
            {"[Object.new]", "TypeError: unsupported metadata value"},
            {"{nil => 1}", "TypeError: metadata keys must be names"},
            {"{1 => 1}", "TypeError: expected string or symbol"},
            {R"({"a\0" => 1})", "TypeError: names and attributes cannot contain NUL"},
            {R"({a: 1, :"a\0b" => 2})", "TypeError: names and attributes cannot contain NUL"},
            {"[1.0 / 0]", "TypeError: non-finite metadata number"},
            {"{n: 0.0 / 0}", "TypeError: non-finite metadata number"},
        },
        show_literal_of);
}

// Depth and size are bounded for the stages that walk literals recursively; a value
// that shares its parts counts as its written-out form.
TEST(DeclReaderLiteral, NestingAndSizeAreBounded) {
    ReaderFixture f;
    mrb_value v = f.eval("a = []; 126.times { a = [a] }; h = {}; 126.times { h = {k: h} }; [a, h]");
    nrc_literal l{};
    ASSERT_EQ(f.read([&](nrc_reader *r) { l = nrc_read_literal(r, v); }), "");
    ASSERT_EQ(l.kind, uint32_t{NRC_LITERAL_ARRAY});
    size_t depth = 0;
    for (const nrc_literal *p = &l.array.items[0]; p->kind == NRC_LITERAL_ARRAY && p->array.count; p = p->array.items)
        ++depth;
    EXPECT_EQ(depth, 126u);
    depth = 0;
    for (const nrc_literal *p = &l.array.items[1]; p->kind == NRC_LITERAL_HASH && p->hash.count;
         p = p->hash.entries[0].value)
        ++depth;
    EXPECT_EQ(depth, 126u);

    for (const char *deep : {"a = []; 20000.times { a = [a] }; a", "h = {}; 20000.times { h = {k: h} }; h"}) {
        mrb_value d = f.eval(deep);
        EXPECT_EQ(f.read([&](nrc_reader *r) { nrc_read_literal(r, d); }),
                  "TypeError: declaration data nests deeper than 128 levels")
            << deep;
    }
    mrb_value shared = f.eval("a = [1]; 25.times { a = [a, a] }; a");
    EXPECT_EQ(f.read([&](nrc_reader *r) { nrc_read_literal(r, shared); }),
              "TypeError: declaration data holds more than 1000000 values");
    // Reached a second time further down, a shared value nests deeper than where it was first read.
    mrb_value deeper = f.eval("a = []; 100.times { a = [a] }; b = a; 30.times { b = [b] }; [a, b]");
    EXPECT_EQ(f.read([&](nrc_reader *r) { nrc_read_literal(r, deeper); }),
              "TypeError: declaration data nests deeper than 128 levels");
}

// A container met again is read once: its later places share the items of the first.
TEST(DeclReaderLiteral, SharedValuesAreReadOnce) {
    ReaderFixture f;
    mrb_value v = f.eval("a = [1, 'x', {k: [2]}]; 12.times { a = [a, a] }; [a, a, {b: a}]");
    nrc_literal l{};
    ASSERT_EQ(f.read([&](nrc_reader *r) { l = nrc_read_literal(r, v); }), "");
    ASSERT_EQ(l.kind, uint32_t{NRC_LITERAL_ARRAY});
    ASSERT_EQ(l.array.count, 3u);
    EXPECT_EQ(l.array.items[0].array.items, l.array.items[1].array.items);
    EXPECT_EQ(l.array.items[2].hash.entries[0].value->array.items, l.array.items[0].array.items);
    const nrc_literal *p = &l.array.items[0];
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(p->array.count, 2u);
        EXPECT_EQ(p->array.items[0].array.items, p->array.items[1].array.items);
        p = &p->array.items[0];
    }
    EXPECT_EQ(show_literal(*p), "[1,\"x\",{k:[2]}]");
    mrb_value cycle = f.eval("a = [1]; b = [a, a]; a << b; b");
    EXPECT_EQ(f.read([&](nrc_reader *r) { nrc_read_literal(r, cycle); }),
              "TypeError: declaration data cannot contain cycles");
}

// mruby 3.1 with word boxing keeps integers of 63 bits inline and larger ones as heap
// objects; the readers must take both as plain Integers.
TEST(DeclReaderValueModel, HeapIntegersAreIntegers) {
    ReaderFixture f;
    mrb_value big = f.eval("4611686018427387904");  // 2**62, past the inline range
    ASSERT_TRUE(mrb_integer_p(big));
    EXPECT_FALSE(mrb_immediate_p(big));
    mrb_value small = f.eval("4611686018427387903");
    EXPECT_TRUE(mrb_immediate_p(small));

    expect_reads(
        {
            {"[4611686018427387904, 9223372036854775807, -9223372036854775808]",
             "[4611686018427387904,9223372036854775807,-9223372036854775808]"},
        },
        show_literal_of);
    expect_reads({{"4611686018427387904", "4611686018427387904"}, {"nil", "0"}, {"-3", "-3"},
                  {"1.0", "TypeError: expected integer"}, {"'1'", "TypeError: expected integer"}},
                 [](nrc_reader *r, mrb_value v) { return std::to_string(nrc_read_integer(r, v)); });
}

// Floats are immediates in this build too, kept in a word with the two lowest
// mantissa bits dropped: a float literal reaches the records as the interpreter
// holds it, which for most decimals is not the nearest double.
TEST(DeclReaderValueModel, FloatsAreTruncatedImmediates) {
    ReaderFixture f;
    mrb_value tenth = f.eval("0.1");
    ASSERT_TRUE(mrb_float_p(tenth));
    EXPECT_TRUE(mrb_immediate_p(tenth));
    nrc_literal l{};
    ASSERT_EQ(f.read([&](nrc_reader *r) { l = nrc_read_literal(r, tenth); }), "");
    EXPECT_EQ(l.kind, uint32_t{NRC_LITERAL_FLOAT});
    EXPECT_NE(l.number, 0.1);
    EXPECT_EQ(l.number, std::nextafter(std::nextafter(0.1, 0.0), 0.0));
}

TEST(DeclReaderText, NamesExactTextsAndLists) {
    auto text = [](nrc_reader *r, mrb_value v) {
        const char *t = nrc_read_text(r, v);
        return t ? std::string(t) : "<none>";
    };
    expect_reads({{"'web'", "web"},
                  {":web", "web"},
                  {":\"a b\"", "a b"},
                  {"''", ""},
                  {"nil", "<none>"},
                  {"\"a\\0b\"", "TypeError: names and attributes cannot contain NUL"},
                  {":\"a\\0b\"", "TypeError: names and attributes cannot contain NUL"},
                  {"1", "TypeError: expected string or symbol"},
                  {"['a']", "TypeError: expected string or symbol"}},
                 text);

    auto exact = [](nrc_reader *r, mrb_value v) {
        size_t length = 99;
        const char *t = nrc_read_exact_text(r, v, &length);
        return (t ? show_bytes(t, length) : "<none>") + " " + std::to_string(length);
    };
    expect_reads({{"\"a\\0b\"", R"("a\0b" 3)"},
                  {":\"a\\0b\"", R"("a\0b" 3)"},
                  {":icon", R"("icon" 4)"},
                  {"nil", "<none> 99"},  // nil leaves the length as it was
                  {"2.5", "TypeError: expected string or symbol"}},
                 exact);

    auto strings = [](nrc_reader *r, mrb_value v) {
        nrc_text_list l = nrc_read_strings(r, v);
        std::string out = std::to_string(l.count) + ":";
        for (size_t i = 0; i < l.count; ++i) out += std::string(" ") + l.items[i];
        return out;
    };
    expect_reads({{"['us', 'de']", "2: us de"},
                  {"[]", "0:"},
                  {"nil", "0:"},
                  {"'us'", "TypeError: expected array"},
                  {"['us', :de]", "TypeError: expected string array element"},
                  {"['us', nil]", "TypeError: expected string array element"},
                  {"[\"u\\0s\"]", "TypeError: names and attributes cannot contain NUL"}},
                 strings);
}

TEST(DeclReaderText, CopyRefusesALengthWithNoRoomForItsNul) {
    ReaderFixture f;
    EXPECT_EQ(f.read([](nrc_reader *r) { nrc_read_copy(r, "", SIZE_MAX); }),
              "RuntimeError: source string too large");
    const char *copy = nullptr;
    ASSERT_EQ(f.read([&](nrc_reader *r) { copy = nrc_read_copy(r, "ab\0cd", 5); }), "");
    EXPECT_EQ(std::string(copy, 6), std::string("ab\0cd\0", 6));
}

TEST(DeclReaderPosition, ReadsFileLineAndColumn) {
    expect_reads({{"['x.nrb', 3, 4]", "x.nrb:3:4"},
                  {"[:'x.nrb', 1, 1, 'extra']", "x.nrb:1:1"},
                  {"['x.nrb', 4294967295, 4294967295]", "x.nrb:4294967295:4294967295"},
                  {"['x.nrb', 0, 4]", "TypeError: invalid source location"},
                  {"['x.nrb', nil, 4]", "TypeError: invalid source location"},
                  {"['x.nrb', 4294967296, 1]", "TypeError: invalid source location"},
                  {"['x.nrb', 1, -1]", "TypeError: invalid source location"},
                  {"[nil, 1, 1]", "TypeError: invalid source location"},
                  {"['x.nrb', 3]", "TypeError: invalid declaration record"},
                  {"nil", "TypeError: invalid declaration record"},
                  {"{}", "TypeError: invalid declaration record"},
                  {"['x.nrb', '3', 1]", "TypeError: expected integer"},
                  {"['x.nrb', 3.0, 1]", "TypeError: expected integer"},
                  {"[1, 3, 1]", "TypeError: expected string or symbol"}},
                 [](nrc_reader *r, mrb_value v) { return show_location(nrc_read_position(r, v)); });
}

TEST(DeclReaderBlock, KeepsTheProcAndItsLocation) {
    auto block = [](nrc_reader *r, mrb_value v) {
        nrc_block_ref b = nrc_read_block(r, v);
        if (!b.present) return std::string(b.proc || b.location.file ? "absent but filled" : "absent");
        return std::string(b.proc ? "proc " : "no proc ") + show_location(b.location);
    };
    expect_reads({{"[proc { 1 }, ['w.nrb', 7, 1]]", "proc w.nrb:7:1"},
                  {"nil", "absent"},
                  {"proc { 1 }", "TypeError: invalid declaration record"},
                  {"[proc { 1 }]", "TypeError: invalid declaration record"},
                  {"[]", "TypeError: invalid declaration record"},
                  {"[1, ['w.nrb', 7, 1]]", "TypeError: expected deferred block"},
                  {"[proc { 1 }, ['w.nrb', 0, 1]]", "TypeError: invalid source location"}},
                 block);
}

// The block outlives every Ruby reference to it: lowering reads it after collection.
TEST(DeclReaderBlock, RegisteredProcSurvivesGarbageCollection) {
    ReaderFixture f;
    mrb_value v = f.eval("[proc { :kept }, ['w.nrb', 1, 1]]");
    nrc_block_ref b{};
    ASSERT_EQ(f.read([&](nrc_reader *r) { b = nrc_read_block(r, v); }), "");
    f.eval("nil");  // drops the last reference
    mrb_full_gc(f.mrb());
    mrb_value result = mrb_yield_argv(f.mrb(), mrb_obj_value(b.proc), 0, nullptr);
    ASSERT_TRUE(mrb_symbol_p(result));
    EXPECT_EQ(std::string(mrb_sym_name(f.mrb(), mrb_symbol(result))), "kept");
}

std::string show_selectors(const nrc_selector_list &l) {
    std::string out;
    for (size_t i = 0; i < l.count; ++i)
        out += std::string(i ? " " : "") + (l.items[i].glob ? "glob " : "exact ") + l.items[i].pattern + "@" +
               show_location(l.items[i].location);
    return out.empty() ? "none" : out;
}

TEST(DeclReaderSelectors, PatternsGlobsAndTheirPosition) {
    // The reader's current position is decl.nrb:4:2.
    auto plain = [](nrc_reader *r, mrb_value v) {
        return show_selectors(nrc_read_selectors(r, v, mrb_nil_value(), "writers"));
    };
    expect_reads({{"['web-*']", "exact web-*@decl.nrb:4:2"},
                  {"[glob('a*'), any, :b.to_s]", "glob a*@decl.nrb:4:2 glob *@decl.nrb:4:2 exact b@decl.nrb:4:2"},
                  {"[Nrc::Selector.new(:x, nil), Nrc::Selector.new('y', false)]",
                   "exact x@decl.nrb:4:2 exact y@decl.nrb:4:2"},
                  {"nil", "none"},
                  {"[]", "none"},
                  {"'web'", "TypeError: expected array"},
                  {"[nil]", "TypeError: expected selector"},
                  {"[:web]", "TypeError: expected selector"},
                  {"[1.5]", "TypeError: expected selector"},
                  {"[Object.new]", "TypeError: expected selector"},
                  {"[Nrc::Selector.new(nil, true)]", "TypeError: expected selector"},
                  {"[Nrc::Selector.new('a', 1)]", "TypeError: expected boolean"},
                  {"[Nrc::Selector.new(1, true)]", "TypeError: expected string or symbol"}},
                 plain);

    // The declaration's own record of where the attribute was written wins.
    auto positioned = [](nrc_reader *r, mrb_value v) {
        return show_selectors(nrc_read_selectors(r, mrb_ary_ref(r->mrb, v, 1), mrb_ary_ref(r->mrb, v, 0), "readers"));
    };
    const char *decl = "d = PositionedDecl.new(";
    expect_reads({{std::string(decl) + "{readers: ['p.nrb', 9, 3]}); [d, ['a', glob('b*')]]",
                   "exact a@p.nrb:9:3 glob b*@p.nrb:9:3"},
                  {std::string(decl) + "{writers: ['p.nrb', 9, 3]}); [d, ['a']]", "exact a@decl.nrb:4:2"},
                  {std::string(decl) + "[]); [d, ['a']]", "exact a@decl.nrb:4:2"},
                  {std::string(decl) + "{readers: ['p.nrb', 0, 3]}); [d, ['a']]",
                   "TypeError: invalid source location"}},
                 positioned);
}

TEST(DeclReaderReplacement, ListsAndPresence) {
    auto replacement = [](nrc_reader *r, mrb_value v) {
        nrc_replacement x = nrc_read_replacement(r, v, "replaces", "except");
        std::string out = "replaces";
        for (size_t i = 0; i < x.replaces.count; ++i) out += std::string(" ") + x.replaces.items[i];
        out += x.has_replaces ? " (given); except" : " (absent); except";
        for (size_t i = 0; i < x.except.count; ++i) out += std::string(" ") + x.except.items[i];
        return out + (x.has_except ? " (given)" : " (absent)");
    };
    expect_reads({{"{replaces: ['a', 'b'], except: nil}", "replaces a b (given); except (given)"},
                  {"{except: ['c']}", "replaces (absent); except c (given)"},
                  {"{}", "replaces (absent); except (absent)"},
                  {"Hash.new(['x'])", "replaces (absent); except (absent)"},  // a default answers no key
                  {"[]", "TypeError: expected declaration attributes"},
                  {"{replaces: [:a]}", "TypeError: expected string array element"},
                  {"{except: 'c'}", "TypeError: expected array"}},
                 replacement);
}

TEST(DeclReaderKvType, SymbolsAndTypedWidths) {
    auto kv_type = [](nrc_reader *r, mrb_value v) {
        nrc_kv_type t = nrc_read_kv_type(r, v);
        return std::string(t.name ? t.name : "<none>") + "/" + std::to_string(t.width);
    };
    expect_reads({{":u32", "u32/0"},
                  {"string(16)", "string/16"},
                  {"bytes(nil)", "bytes/0"},
                  {"nil", "<none>/0"},
                  {"5", "TypeError: expected KV type"},
                  {"true", "TypeError: expected KV type"},
                  {"'u32'", "TypeError: expected KV type"},
                  {"Nrc::Type.new(nil, 4)", "TypeError: expected KV type"},
                  {"Nrc::Type.new(:string, '4')", "TypeError: expected integer"},
                  {"Nrc::Type.new(3, 4)", "TypeError: expected string or symbol"}},
                 kv_type);
}

TEST(DeclReaderScalars, AttributesBooleansAndIntegers) {
    expect_reads({{"true", "1"}, {"false", "0"}, {"nil", "0"}, {"1", "TypeError: expected boolean"},
                  {"'true'", "TypeError: expected boolean"}},
                 [](nrc_reader *r, mrb_value v) { return std::to_string(nrc_read_boolean(r, v)); });

    auto attr = [](nrc_reader *r, mrb_value v) {
        mrb_value x = nrc_read_attr(r, v, "priority");
        return mrb_nil_p(x) ? std::string("nil") : std::to_string(nrc_read_integer(r, x));
    };
    expect_reads({{"{priority: 7}", "7"},
                  {"{'priority' => 7}", "nil"},  // attributes are keyed by Symbols
                  {"Hash.new(5)", "nil"},
                  {"Hash.new { |h, k| raise 'ran' }", "nil"},  // reading runs no source code
                  {"[]", "nil"}},
                 attr);
}

}  // namespace
