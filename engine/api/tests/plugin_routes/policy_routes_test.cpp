/* The policy routes over the services test plug-in with scripted NVPR answers: request checks
 * that never reach the plug-in, reads, publications that settle at once or later, and the
 * mapping of result codes. */
#include <gtest/gtest.h>

#include <poll.h>

#include "api/api_executor.h"
#include "plugin_routes.h"

namespace {

using plugtest::bytes;

const char kTx[] = "0123abcd-0000-4000-8000-00000000beef";
const char kTxUpper[] = "0123ABCD-0000-4000-8000-00000000BEEF";
const std::string kEtag(32, 'e');
const std::string kIfMatch = "If-Match: \"" + kEtag + "\"\r\n";

enum { PREPARING = 1, PUBLISHED = 2, ACTIVATED = 3, REJECTED = 5 };

bytes status_body()
{
    bytes b(236, 0);
    b[0] = 1; /* ready */
    b[1] = 0x01; /* etag present */
    plugtest::put_text(b, 8, kEtag);
    plugtest::put_text(b, 40, std::string(16, '1'));
    b[3] = 5;
    plugtest::put_text(b, 172, "ready");
    return b;
}

bytes transaction(uint8_t op, uint8_t state, uint8_t error = 0, uint32_t hint = 20)
{
    bytes b(340, 0);
    b[0] = op;
    b[1] = state;
    b[2] = state >= ACTIVATED ? 1 : 0;
    b[3] = error;
    plugtest::put(b, 4, hint, 4);
    plugtest::put(b, 8, 5, 8);
    plugtest::put_text(b, 32, kTx);
    plugtest::put_text(b, 68, std::string(64, 'f'));
    if (state == ACTIVATED) plugtest::put_text(b, 164, std::string(32, 'a'));
    if (state == REJECTED) {
        b[28] = 8;
        plugtest::put_text(b, 276, "rejected");
    }
    return b;
}

bytes answer(uint8_t kind, const bytes &body, const std::string &message = "")
{
    bytes p(16, 0);
    plugtest::put_text(p, 0, "NVPR");
    plugtest::put(p, 4, 1, 2);
    p[6] = kind;
    plugtest::put(p, 8, message.size(), 2);
    plugtest::put(p, 10, body.size(), 2);
    p.insert(p.end(), message.begin(), message.end());
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::string transaction_json(const char *state, bool done, const std::string &result_etag, const std::string &error)
{
    return std::string("{\"transaction_id\":\"") + kTx + "\",\"operation\":\"publish\",\"state\":\"" + state +
           "\",\"done\":" + (done ? "true" : "false") + ",\"expected_etag\":null,\"result_etag\":" + result_etag +
           ",\"expected_revision\":null,\"target_revision\":null,\"actual_revision\":null,\"observed_revision\":null,"
           "\"artifact_sha256\":\"" + std::string(64, 'f') +
           "\",\"artifact_bytes\":\"5\",\"bundle_id\":null,\"bundle_generation\":null,\"elapsed_ms\":\"0\",\"error\":" +
           error + "}";
}

uint32_t slots_in_use()
{
    nv_api_executor_counters counters{};
    nv_api_executor_stats(famtest::current_executor(), &counters);
    return counters.slots_in_use;
}

/* Steps the executor (this thread is the control thread) until no job is left. */
bool settle_jobs()
{
    nv_api_executor *ex = famtest::current_executor();
    for (int waited = 0; waited < 20000 && slots_in_use() != 0; ++waited) {
        poll(nullptr, 0, 1);
        nv_api_executor_poll(ex, nv_api_executor_now_ms());
    }
    return slots_in_use() == 0;
}

class Policy : public plugtest::Host {
protected:
    void SetUp() override
    {
        Host::SetUp();
        nv_api_route_binding b = binding();
        ASSERT_EQ(nv_api_policy_register(&b), 0);
    }

    plugtest::outcome publish(famtest::Server &server, const std::string &id, const std::string &headers,
                              const std::string &artefact = "PLCY!")
    {
        return plugtest::exchange(server, "PUT", "/v1/policy/transactions/" + id + "/artifact",
                                  "Content-Type: application/octet-stream\r\n" + headers, artefact);
    }

    plugtest::outcome rollback(famtest::Server &server, const std::string &id, const std::string &headers,
                               const std::string &body)
    {
        return plugtest::exchange(server, "POST", "/v1/policy/transactions/" + id + "/rollback",
                                  "Content-Type: application/json\r\n" + headers, body);
    }

    void refused_requests(famtest::Server &server);
    void reads(famtest::Server &server);
    void settled_publications(famtest::Server &server);
    void late_activation(famtest::Server &server);
    void rollbacks(famtest::Server &server);

    plugtest::Script script;
};

TEST(PolicyRegistration, RefusesAMissingBindingPart)
{
    nv_api_route_binding b{};
    EXPECT_EQ(nv_api_policy_register(nullptr), EINVAL);
    EXPECT_EQ(nv_api_policy_register(&b), EINVAL) << "no telemetry registry";
    b.telemetry = &b;
    EXPECT_EQ(nv_api_policy_register(&b), EINVAL) << "no executor accessor";
}

/* The routes are registered once per process, so one test walks them through all their answers. */
TEST_F(Policy, TheRoutesOverTheServicesPlugin)
{
    famtest::Server server(false);
    refused_requests(server);
    reads(server);
    settled_publications(server);
    late_activation(server);
    rollbacks(server);
}

void Policy::refused_requests(famtest::Server &server)
{
    const std::string id_message = "the transaction id must be a UUID (8-4-4-4-12 hexadecimal digits)";
    const std::string quoted_message = "If-Match must be one quoted policy_etag of 32 lowercase hex digits";
    const std::string empty_message = "the request body must be the empty JSON object {}";
    const struct {
        const char *what;
        std::string id, headers;
        std::string message;
    } artefacts[] = {
        {"short id", "0123abcd-0000-4000-8000-00000000bee", kIfMatch, id_message},
        {"dash misplaced", "0123abcd0-000-4000-8000-00000000beef", kIfMatch, id_message},
        {"not hex", "0123abcg-0000-4000-8000-00000000beef", kIfMatch, id_message},
        {"no If-Match", kTx, "", "If-Match is required: send the policy_etag from GET /v1/policy"},
        {"unquoted", kTx, "If-Match: " + kEtag + "\r\n", quoted_message},
        {"upper case", kTx, "If-Match: \"" + std::string(32, 'E') + "\"\r\n", quoted_message},
        {"31 digits", kTx, "If-Match: \"" + std::string(31, 'e') + "\"\r\n", quoted_message},
        {"two etags", kTx, "If-Match: \"" + kEtag + "\", \"" + kEtag + "\"\r\n", quoted_message},
    };
    for (const auto &c : artefacts) {
        plugtest::outcome o = publish(server, c.id, c.headers);
        EXPECT_EQ(o.status, 400) << c.what;
        EXPECT_EQ(o.code, "invalid_request") << c.what;
        EXPECT_EQ(o.message, c.message) << c.what;
    }
    /* the body is judged before If-Match */
    const struct {
        const char *body;
        std::string message;
    } bodies[] = {
        {"{\"force\":true}", empty_message},
        {"[]", empty_message},
        {"{} {}", ""},
    };
    for (const auto &c : bodies) {
        plugtest::outcome o = rollback(server, kTx, "", c.body);
        EXPECT_EQ(o.code, "invalid_request") << c.body;
        if (!c.message.empty()) EXPECT_EQ(o.message, c.message) << c.body;
        else EXPECT_NE(o.message, empty_message) << "the decoder's own message";
    }
    plugtest::outcome empty = rollback(server, kTx, "", "");
    EXPECT_EQ(empty.code, "invalid_request");
    EXPECT_EQ(empty.message, empty_message) << "an empty body";
    plugtest::outcome large = publish(server, kTx, kIfMatch, std::string(1048577, 'p'));
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(large.code, "request_too_large");
    EXPECT_TRUE(script.calls("signatures.policy.publish").empty());
    EXPECT_TRUE(script.calls("signatures.policy.rollback").empty());
}

void Policy::reads(famtest::Server &server)
{
    script.answer("signatures.policy.status", 0, answer(1, status_body(), "fine"));
    plugtest::outcome status = plugtest::exchange(server, "GET", "/v1/policy");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.data, "{\"policy_etag\":\"" + kEtag + "\",\"policy_revision\":\"1111111111111111\","
                           "\"artifact_sha256\":null,\"bundle_id\":null,\"bundle_generation\":null,\"policy_bound\":false,"
                           "\"publication\":{\"status\":\"ready\",\"reason\":\"ready\",\"pending_transaction_id\":null,"
                           "\"pending_transaction_state\":null}}");
    EXPECT_EQ(status.reply.header("ETag"), "\"" + kEtag + "\"");
    std::vector<bytes> calls = script.calls("signatures.policy.status");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size(), 80u);
    EXPECT_EQ(calls[0][6], 0) << "a read page";

    script.answer("signatures.policy.status", 14, answer(0, {}, "publisher offline"));
    plugtest::outcome unavailable = plugtest::exchange(server, "GET", "/v1/policy");
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.code, "capability_unavailable");
    EXPECT_EQ(unavailable.message, "publisher offline");
    EXPECT_EQ(unavailable.details, "{\"reason\":\"unavailable\"}");

    const struct {
        const char *what;
        int32_t status;
        bytes page;
    } malformed[] = {
        {"status 18", 18, answer(0, {})},
        {"status without a body", 0, answer(0, {})},
        {"message with a control byte", 0, answer(1, status_body(), "a\tb")},
    };
    for (const auto &c : malformed) {
        script.answer("signatures.policy.status", c.status, c.page);
        plugtest::outcome o = plugtest::exchange(server, "GET", "/v1/policy");
        EXPECT_EQ(o.code, "internal_error") << c.what;
        EXPECT_EQ(o.message, "the policy service answer is malformed") << c.what;
    }

    script.answer("signatures.policy.transaction", 0, answer(2, transaction(1, ACTIVATED)));
    plugtest::outcome read = plugtest::exchange(server, "GET", std::string("/v1/policy/transactions/") + kTxUpper);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.data, transaction_json("activated", true, "\"" + std::string(32, 'a') + "\"", "null"));
    EXPECT_EQ(read.reply.header("ETag"), "\"" + std::string(32, 'a') + "\"");
    calls = script.calls("signatures.policy.transaction");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::string(calls[0].begin() + 8, calls[0].begin() + 44), kTx) << "sent in lower case";

    bytes done_published = transaction(1, PUBLISHED);
    done_published[2] = 1;
    script.answer("signatures.policy.transaction", 0, answer(2, done_published));
    plugtest::outcome odd = plugtest::exchange(server, "GET", std::string("/v1/policy/transactions/") + kTx);
    EXPECT_EQ(odd.message, "the policy service answer is malformed") << "published with the done flag";

    script.answer("signatures.policy.transaction", 15, answer(0, {}));
    plugtest::outcome unknown = plugtest::exchange(server, "GET", std::string("/v1/policy/transactions/") + kTx);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.code, "transaction_not_found");
    EXPECT_EQ(unknown.message, "no such policy transaction");
    EXPECT_EQ(unknown.details, "{\"reason\":\"not_found\"}");
}

void Policy::settled_publications(famtest::Server &server)
{
    script.next_answer("signatures.policy.publish", 0, answer(2, transaction(1, ACTIVATED), "live"));
    plugtest::outcome activated = publish(server, kTxUpper, kIfMatch);
    EXPECT_EQ(activated.status, 200) << activated.reply.body;
    EXPECT_EQ(activated.data, transaction_json("activated", true, "\"" + std::string(32, 'a') + "\"", "null"));
    EXPECT_EQ(activated.reply.header("ETag"), "\"" + std::string(32, 'a') + "\"");
    std::vector<bytes> calls = script.calls("signatures.policy.publish");
    ASSERT_EQ(calls.size(), 1u);
    const bytes &command = calls[0];
    ASSERT_EQ(command.size(), 85u);
    EXPECT_EQ(command[6], 1) << "a command page";
    EXPECT_EQ(std::string(command.begin() + 8, command.begin() + 44), kTx);
    EXPECT_EQ(std::string(command.begin() + 44, command.begin() + 76), kEtag);
    EXPECT_EQ(command[76], 5);
    EXPECT_EQ(std::string(command.begin() + 80, command.end()), "PLCY!");

    script.next_answer("signatures.policy.publish", 6, answer(0, {}));
    plugtest::outcome again = publish(server, kTx, kIfMatch);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.code, "revision_conflict");
    EXPECT_EQ(again.message, "this policy revision is already active");
    EXPECT_EQ(again.details, "{\"reason\":\"already_active\"}");

    /* accepted, then polled until the plug-in rejects the activation */
    script.next_answer("signatures.policy.publish", 0, answer(2, transaction(1, PUBLISHED)));
    script.answer("signatures.policy.publish", 0, answer(2, transaction(1, REJECTED, 9), "health check failed"));
    plugtest::outcome rejected = publish(server, kTx, kIfMatch);
    EXPECT_EQ(rejected.status, 422);
    EXPECT_EQ(rejected.code, "invalid_policy");
    EXPECT_EQ(rejected.message, "health check failed");
    EXPECT_EQ(rejected.details,
              "{\"reason\":\"activation_rejected\",\"transaction\":" +
                  transaction_json("rejected", true, "null",
                                   "{\"code\":\"invalid_policy\",\"reason\":\"rejected\",\"message\":\"health check "
                                   "failed\"}") +
                  "}");
    calls = script.calls("signatures.policy.publish");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].size(), 80u);
    EXPECT_EQ(calls[3][6], 2) << "a poll page";
    EXPECT_EQ(calls[3][7], 0) << "not the final poll";
    EXPECT_EQ(std::string(calls[3].begin() + 8, calls[3].begin() + 44), kTx);

    script.answer("signatures.policy.publish", 0, answer(0, {}));
    plugtest::outcome broken = publish(server, kTx, kIfMatch);
    EXPECT_EQ(broken.message, "the policy service answer is malformed") << "ok without a transaction";
    EXPECT_TRUE(settle_jobs());
}

/* An activation slower than the route's 5 s: 202 with Location, while the job keeps polling. */
void Policy::late_activation(famtest::Server &server)
{
    script.next_answer("signatures.policy.publish", 0, answer(2, transaction(1, PREPARING, 0, 50)));
    script.answer("signatures.policy.publish", 0, answer(2, transaction(1, PUBLISHED, 0, 50)));
    plugtest::outcome pending = publish(server, kTx, kIfMatch);
    EXPECT_EQ(pending.status, 202) << pending.reply.body;
    EXPECT_EQ(pending.reply.header("Location"), std::string("/v1/policy/transactions/") + kTx);
    EXPECT_EQ(pending.data, transaction_json("preparing", false, "null", "null")) << "the accepted snapshot";
    EXPECT_EQ(slots_in_use(), 1u) << "still polling";

    size_t polls = script.calls("signatures.policy.publish").size();
    script.answer("signatures.policy.publish", 0, answer(2, transaction(1, ACTIVATED)));
    EXPECT_TRUE(settle_jobs());
    EXPECT_GT(script.calls("signatures.policy.publish").size(), polls);

    script.answer("signatures.policy.transaction", 0, answer(2, transaction(1, ACTIVATED)));
    plugtest::outcome later = plugtest::exchange(server, "GET", std::string("/v1/policy/transactions/") + kTx);
    EXPECT_EQ(later.status, 200);
    EXPECT_NE(later.data.find("\"state\":\"activated\""), std::string::npos);
}

void Policy::rollbacks(famtest::Server &server)
{
    script.next_answer("signatures.policy.rollback", 11, answer(0, {}));
    plugtest::outcome none = rollback(server, kTx, kIfMatch, "{}");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.code, "not_found");
    EXPECT_EQ(none.message, "no predecessor policy is retained");
    std::vector<bytes> calls = script.calls("signatures.policy.rollback");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size(), 80u) << "no artefact";
    EXPECT_EQ(calls[0][6], 1);
    EXPECT_EQ(std::string(calls[0].begin() + 44, calls[0].begin() + 76), kEtag);

    script.next_answer("signatures.policy.rollback", 1, answer(2, transaction(2, PUBLISHED)));
    script.answer("signatures.policy.rollback", 0, answer(2, transaction(2, ACTIVATED)));
    plugtest::outcome replayed = rollback(server, kTx, kIfMatch, "{ }");
    EXPECT_EQ(replayed.status, 200) << "a duplicate command follows the same transaction: " << replayed.reply.body;
    EXPECT_NE(replayed.data.find("\"operation\":\"rollback\""), std::string::npos);
}

} // namespace
