#include <gtest/gtest.h>

#include <sqlite3.h>

#include "history/live_sql_functions.h"
#include "live/live_attribution.h"
#include "traffic/live_snapshot.h"

using namespace kit;

namespace {

LiveNode leaf(std::string key, std::optional<std::int64_t> leafCount = std::nullopt,
              std::vector<LiveNode> children = {}) {
    return LiveNode(key, InsightField::app, key, {key}, key, {}, 1, std::nullopt, {}, std::move(children), false,
                    leafCount);
}

LiveScoreCells cells(std::initializer_list<std::pair<const InsightColumn, std::int64_t>> values) {
    return LiveScoreCells(std::map<InsightColumn, std::int64_t>(values));
}

} // namespace

TEST(LiveSnapshot, StartingValuesAndAttribution) {
    LiveSnapshot s({10}, {1, 2}, std::nullopt, 3, 0.5, {}, {}, {}, {InsightField::app}, LiveStatus{});
    EXPECT_EQ(s.intervalRate, (Rate{1, 2}));
    EXPECT_FALSE(s.truncated);
    EXPECT_EQ(s.captureHealth, CaptureHealth{});
    EXPECT_FALSE(s.sort || s.queryRevision || s.capabilities);
    EXPECT_TRUE(s.isUnattributed());
    s.applications.push_back({"", "Unattributed", {}, 0, {}, {}, {}, false});
    EXPECT_TRUE(s.isUnattributed());
    s.applications.push_back({"com.apple.mail", "Mail", {}, 0, {}, {}, {}, false});
    EXPECT_FALSE(s.isUnattributed());
    EXPECT_EQ(s.applications[1].id(), HistoryKey("com.apple.mail"));
    EXPECT_EQ((LiveSnapshot({}, {1, 2}, Rate{3, 4}, 0, 0, {}, {}, {}, {}, {})).intervalRate, (Rate{3, 4}));
}

TEST(LiveNode, LeafCountsAndEquality) {
    EXPECT_EQ(leaf("a").leafCount, 1);
    EXPECT_EQ(leaf("p", std::nullopt, {leaf("a", 3), leaf("b", 4)}).leafCount, 7);
    EXPECT_EQ(leaf("p", 2, {leaf("a", 3), leaf("b", 4)}).leafCount, 2);
    EXPECT_TRUE(leaf("a").isLeaf());

    LiveNode a = leaf("p", std::nullopt, {leaf("a")});
    LiveNode b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<LiveNode>()(a), std::hash<LiveNode>()(b));
    b.children[0].applications.push_back("com.x");
    EXPECT_NE(a, b);
    b = a;
    b.rttMs = -0.0;
    a.rttMs = 0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<LiveNode>()(a), std::hash<LiveNode>()(b));
}

TEST(LiveScoreCells, ReadWriteAndMerge) {
    using C = InsightColumn;
    LiveScoreCells c = cells({{C::score2LowestRating, 3}, {C::totalBytes, 9}});
    EXPECT_EQ(c[C::score2LowestRating], 3);
    EXPECT_EQ(c[C::totalBytes], std::nullopt);
    c.set(C::totalBytes, 5);
    EXPECT_EQ(c, cells({{C::score2LowestRating, 3}}));

    EXPECT_EQ(LiveScoreCells::merged(std::vector<LiveScoreCells>{}), LiveScoreCells::blank());
    const std::vector<LiveScoreCells> rows{
        cells({{C::score1LowestRating, 3}, {C::score1LoweredFlows, 3}}),
        cells({{C::score1LowestRating, 2}, {C::score1LoweredFlows, 2}, {C::score4LoweredFlows, 1}}),
        LiveScoreCells::blank(),
    };
    EXPECT_EQ(LiveScoreCells::merged(rows),
              cells({{C::score1LowestRating, 2}, {C::score1LoweredFlows, 5}, {C::score4LoweredFlows, 1}}));
}

TEST(LiveLevel, CategoryKeepsWholeComponentsWithin64Bytes) {
    const std::string c63(63, 'c'), c70(70, 'x');
    const std::string straddle = std::string(63, 'a') + "\xC3\xA9"; // é covers bytes 64 and 65
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"media/", "media"},
        {"/media", "media"},
        {"a//b", "a//b"},
        {c70, std::string(64, 'x')},
        {c63 + "/b", c63},
        {std::string(62, 'c') + "/b", std::string(62, 'c') + "/b"},
        {straddle, std::string(63, 'a')},
        {"a/\xFF" "b", "a/\xEF\xBF\xBD" "b"}, // invalid bytes are repaired
    };
    for (const auto &[path, level] : cases) EXPECT_EQ(LiveLevel::category(path), level) << path;
}

TEST(LiveLevel, ClassifiersKeepLeadingPartsAndCountTheRest) {
    const std::string sixtyFour = std::string(30, 'a') + ";" + std::string(33, 'b');
    EXPECT_EQ(LiveLevel::classifiers(sixtyFour), sixtyFour);
    const std::string p20(20, 'p');
    const std::string p19(19, 'q');
    const std::string sixtyFive = p20 + ";" + p20 + ";" + p19 + ";abc"; // 65 bytes, four parts
    EXPECT_EQ(LiveLevel::classifiers(sixtyFive), p20 + ";" + p20 + ";" + p19 + ";+1");
    EXPECT_EQ(LiveLevel::classifiers(p20 + ";" + p20 + ";" + p20 + ";ab"), p20 + ";" + p20 + ";+2");
    EXPECT_EQ(LiveLevel::classifiers(std::string(62, 'x') + ";a;b;c;d"), "+5");
    EXPECT_EQ(LiveLevel::classifiers(std::string(61, 'x') + ";a;b"), std::string(61, 'x') + ";+2");
}

TEST(LiveAttribution, CompositeKeysEscapeTheirParts) {
    EXPECT_EQ(LiveAttribution::compositeKey("com.x", "TLS"), "com.x\x1FTLS");
    EXPECT_EQ(LiveAttribution::compositeKey("50%\x1F", "a%1F"), "50%25%1F\x1F" "a%251F");
    EXPECT_EQ(LiveAttribution::compositeKey("", ""), "\x1F");
}

TEST(LiveStatus, MessagesAndValidity) {
    EXPECT_EQ((LiveStatus{LiveStatus::Disconnected{"No engine"}}).message(), "No engine");
    EXPECT_EQ((LiveStatus{LiveStatus::Gap{}}).message(), "Incomplete interval. Waiting for a fresh measurement.");
    EXPECT_EQ((LiveStatus{LiveStatus::Connecting{}}).message(), "Connecting to Live Traffic\xE2\x80\xA6");
    EXPECT_TRUE((LiveStatus{LiveStatus::Ready{}}).isValid());
    EXPECT_FALSE((LiveStatus{LiveStatus::WarmingUp{}}).isValid());
}

TEST(InsightVocabulary, RawValues) {
    EXPECT_EQ(allCases<InsightField>().size(), 20u);
    EXPECT_EQ(allCases<InsightColumn>().size(), 46u);
    EXPECT_EQ(rawValue(InsightField::destinationIP), "destinationIP");
    EXPECT_EQ(fromRawValue<InsightField>("processID"), InsightField::processID);
    EXPECT_EQ(rawValue(InsightColumn::apps), "unique_apps");
    EXPECT_EQ(fromRawValue<InsightColumn>("score_4_lowered_flows"), InsightColumn::score4LoweredFlows);
    EXPECT_EQ(fromRawValue<InsightColumn>("totalBytes"), std::nullopt);
}

// The SQL functions in real SQLite: values, NULL, and an index on the expression.
TEST(LiveLevelSql, FunctionsInQueriesAndIndexes) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(registerLiveLevelFunctions(db), SQLITE_OK);
    const auto one = [&](const std::string &sql, const std::string &bind) {
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (bind == "<null>") sqlite3_bind_null(st, 1);
        else sqlite3_bind_text(st, 1, bind.data(), static_cast<int>(bind.size()), SQLITE_TRANSIENT);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            out = sqlite3_column_type(st, 0) == SQLITE_TEXT
                      ? std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st, 0)))
                      : "<not text>";
        }
        sqlite3_finalize(st);
        return out;
    };
    EXPECT_EQ(one("SELECT nv_live_category(?1)", "<null>"), "");
    EXPECT_EQ(one("SELECT nv_live_classifiers(?1)", "<null>"), "");
    EXPECT_EQ(one("SELECT nv_live_category(?1)", std::string(70, 'x')), std::string(64, 'x'));
    EXPECT_EQ(one("SELECT nv_live_category(?1)", std::string(63, 'a') + "\xC3\xA9"), std::string(63, 'a'));
    EXPECT_EQ(one("SELECT nv_live_classifiers(?1)", std::string(62, 'x') + ";a;b"), "+3");

    char *error = nullptr;
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE f(cat TEXT);"
                           "INSERT INTO f VALUES('media/video'),('media/video/'),(NULL),('other');"
                           "CREATE INDEX f_cat ON f(nv_live_category(coalesce(cat,'')));",
                           nullptr, nullptr, &error),
              SQLITE_OK)
        << (error ? error : "");
    EXPECT_EQ(one("SELECT count(*) || '' FROM f WHERE nv_live_category(coalesce(cat,'')) = ?1", "media/video"), "2");
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT * FROM f WHERE nv_live_category(coalesce(cat,'')) = 'x'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    std::string detail;
    while (sqlite3_step(st) == SQLITE_ROW) detail += reinterpret_cast<const char *>(sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    EXPECT_NE(detail.find("f_cat"), std::string::npos) << detail;
    sqlite3_close(db);
}
