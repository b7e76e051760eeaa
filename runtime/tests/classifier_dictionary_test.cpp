/* Classifier dictionary generations: what a publication accepts, the four kept generations,
 * the wrap of the generation number and lookups of single values and whole records. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nv/nv_classifier_dictionary.h"
#include "nv/nv_errno.h"

namespace {

nv_dictionary_text text(const std::string &s) { return {s.data(), static_cast<uint32_t>(s.size())}; }

/* One classifier "risk" with values, one score "threat" with levels; every text kept alive. */
struct Dictionary {
    std::vector<std::string> value_names, level_names;
    std::vector<nv_dictionary_text> values, levels;
    std::string classifier = "risk", score = "threat";
    nv_classifier_dictionary d{};

    explicit Dictionary(size_t value_count = 3, size_t level_count = 2) {
        for (size_t i = 0; i < value_count; i++) value_names.push_back("value" + std::to_string(i + 1));
        for (size_t i = 0; i < level_count; i++) level_names.push_back("level" + std::to_string(i + 1));
        refresh();
    }
    void refresh() {
        values.clear();
        levels.clear();
        for (const std::string &s : value_names) values.push_back(text(s));
        for (const std::string &s : level_names) levels.push_back(text(s));
        std::snprintf(d.revision, sizeof d.revision, "0123456789abcdef");
        d.classifier_count = 1;
        d.classifiers[0] = {text(classifier), values.data(), static_cast<uint32_t>(values.size())};
        d.score_count = 1;
        d.scores[0] = {text(score), levels.data(), static_cast<uint32_t>(levels.size())};
    }
    int publish(uint32_t *generation) { return nv_classifier_dictionary_publish(&d, generation); }
};

TEST(ClassifierDictionary, RefusesWhatIsNotAValidDictionary) {
    nv_classifier_dictionary_set_next_generation_for_test(100);
    struct Case {
        const char *what;
        void (*spoil)(Dictionary &);
    } cases[] = {
        {"15-character revision", [](Dictionary &x) { x.d.revision[15] = '\0'; }},
        {"upper-case revision", [](Dictionary &x) { x.d.revision[10] = 'A'; }},
        {"257 values", [](Dictionary &x) { x = Dictionary(257); }},
        {"9 levels", [](Dictionary &x) { x = Dictionary(3, 9); }},
        {"nine classifiers", [](Dictionary &x) { x.d.classifier_count = 9; }},
        {"five scores", [](Dictionary &x) { x.d.score_count = 5; }},
        {"32-byte name", [](Dictionary &x) { x.value_names[0] = std::string(32, 'v'); x.refresh(); }},
        {"empty name", [](Dictionary &x) { x.value_names[1] = ""; x.refresh(); }},
        {"zero byte", [](Dictionary &x) { x.value_names[1] = std::string("a\0b", 3); x.refresh(); }},
        {"overlong C0 80", [](Dictionary &x) { x.value_names[1] = "\xC0\x80"; x.refresh(); }},
        {"surrogate", [](Dictionary &x) { x.level_names[0] = "\xED\xA0\x80"; x.refresh(); }},
        {"above U+10FFFF", [](Dictionary &x) { x.classifier = "\xF4\x90\x80\x80"; x.refresh(); }},
        {"cut sequence", [](Dictionary &x) { x.score = "ok\xE2\x82"; x.refresh(); }},
        {"no values", [](Dictionary &x) { x.d.classifiers[0].values = nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dictionary x;
        c.spoil(x);
        uint32_t generation = 7;
        EXPECT_EQ(x.publish(&generation), -NV_EINVAL);
        EXPECT_EQ(generation, 7u);
    }
    Dictionary longest;
    longest.value_names[0] = std::string(31, 'v');
    longest.level_names[0] = "\xE2\x82\xAC\xF0\x9F\x98\x80";
    longest.refresh();
    uint32_t generation = 0;
    EXPECT_EQ(longest.publish(&generation), 0);
    EXPECT_EQ(generation, 100u);
    EXPECT_EQ(nv_classifier_dictionary_publish(nullptr, &generation), -NV_EINVAL);
}

TEST(ClassifierDictionary, KeepsTheFourNewestGenerations) {
    nv_classifier_dictionary_set_next_generation_for_test(200);
    Dictionary x;
    uint32_t generation = 0;
    for (uint32_t i = 0; i < 5; i++) {
        x.value_names[0] = "v" + std::to_string(i);
        x.refresh();
        ASSERT_EQ(x.publish(&generation), 0);
        EXPECT_EQ(generation, 200 + i);
    }
    EXPECT_EQ(nv_classifier_dictionary_latest_generation(), 204u);
    nv_classifier_value_name name{};
    EXPECT_EQ(nv_classifier_dictionary_lookup(200, 0, 1, &name), 0);
    EXPECT_STREQ(name.revision, "");
    ASSERT_EQ(nv_classifier_dictionary_lookup(201, 0, 1, &name), 1);
    EXPECT_STREQ(name.value, "v1");
    EXPECT_STREQ(name.classifier, "risk");
    EXPECT_STREQ(name.revision, "0123456789abcdef");
    EXPECT_EQ(nv_classifier_dictionary_lookup(204, 0, 4, &name), 0); /* three values */
    EXPECT_EQ(nv_classifier_dictionary_lookup(204, 1, 1, &name), 0); /* one classifier */
    EXPECT_EQ(nv_classifier_dictionary_lookup(204, 0, 0, &name), 0);
    EXPECT_EQ(nv_classifier_dictionary_lookup(0, 0, 1, &name), 0);
}

TEST(ClassifierDictionary, GenerationNumbersEndAtTheWrap) {
    nv_classifier_dictionary_set_next_generation_for_test(4294967295u);
    Dictionary x;
    uint32_t generation = 0;
    EXPECT_EQ(x.publish(&generation), 0);
    EXPECT_EQ(generation, 4294967295u);
    EXPECT_EQ(x.publish(&generation), -NV_EOVERFLOW);
    nv_classifier_dictionary_set_next_generation_for_test(300);
}

TEST(ClassifierDictionary, RecordLookups) {
    nv_classifier_dictionary_set_next_generation_for_test(400);
    Dictionary x;
    uint32_t g = 0;
    ASSERT_EQ(x.publish(&g), 0);
    nv_dictionary_record_names out{};
    const uint16_t none[8] = {};
    const nv_flow_score no_scores[4] = {};
    EXPECT_EQ(nv_classifier_dictionary_lookup_record(g, none, no_scores, &out), 1);
    EXPECT_STREQ(out.revision, "");

    const uint16_t set[8] = {2};
    const nv_flow_score scored[4] = {{5, 2}};
    ASSERT_EQ(nv_classifier_dictionary_lookup_record(g, set, scored, &out), 1);
    EXPECT_STREQ(out.classifiers[0].name, "risk");
    EXPECT_STREQ(out.classifiers[0].value, "value2");
    EXPECT_STREQ(out.score_names[0], "threat");
    EXPECT_STREQ(out.level_names[0], "level2");
    EXPECT_STREQ(out.revision, "0123456789abcdef");

    /* Classifier 2 does not exist in this dictionary: every pair is cleared. */
    const uint16_t beyond[8] = {1, 0, 1};
    EXPECT_EQ(nv_classifier_dictionary_lookup_record(g, beyond, scored, &out), 0);
    EXPECT_EQ(out.classifiers_resolved, 0);
    EXPECT_STREQ(out.classifiers[0].name, "");
    EXPECT_EQ(out.scores_resolved, 1);
    EXPECT_STREQ(out.revision, "0123456789abcdef");

    const nv_flow_score too_high[4] = {{5, 3}};
    EXPECT_EQ(nv_classifier_dictionary_lookup_record(g, none, too_high, &out), 0);
    EXPECT_STREQ(out.score_names[0], "");
    EXPECT_STREQ(out.revision, "");
    EXPECT_EQ(nv_classifier_dictionary_lookup_record(g + 1000, set, no_scores, &out), 0);
}

} /* namespace */
