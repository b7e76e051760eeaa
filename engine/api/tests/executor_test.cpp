#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>

#include "api/api_executor.h"

namespace {

int setup(nv_api *, void *) { return 0; }
void cleanup(nv_api *, void *) {}
bool admit(nv_api *, int, int, void *) { return true; }

/* A job whose work answers from a script and whose completion is recorded. */
struct Job {
    std::atomic<int> steps{0};
    std::atomic<int> last_step{-1};
    std::atomic<bool> done{false};
    std::atomic<bool> had_output{false};
    nv_api_job_result result{};
    int keep_going = 0; /* answer non-zero this many times */
    int sleep_ms = 0;
    uint64_t id = 0;
};

int work(nv_api_job *job, void *arg)
{
    auto *j = static_cast<Job *>(arg);
    j->last_step = job->step;
    if (j->sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(j->sleep_ms));
    if (job->output) static_cast<char *>(job->output)[NV_API_JOB_OUTPUT_BYTES - 1] = 1;
    return j->steps++ < j->keep_going ? 1 : 0;
}

void complete(nv_api *, void *arg, const nv_api_job_result *result)
{
    auto *j = static_cast<Job *>(arg);
    j->result = *result;
    j->had_output = result->output != nullptr;
    j->done = true;
}

class Executor : public ::testing::Test {
protected:
    void SetUp() override
    {
        nv_api_limits l;
        nv_api_limits_default(&l);
        nv_api_callbacks cb{setup, cleanup, admit, nullptr};
        api = nv_api_start(&l, &cb);
        ASSERT_NE(api, nullptr);
        ex = nv_api_executor_create(api);
        ASSERT_NE(ex, nullptr);
        t0 = nv_api_executor_now_ms();
    }
    void TearDown() override
    {
        nv_api_executor_shutdown(ex, t0);
        wait_idle();
        nv_api_stop(api);
        nv_api_executor_destroy(ex);
    }
    int submit(Job &j, int kind, int cls, bool output = false)
    {
        nv_api_job_spec spec{kind, cls, static_cast<unsigned char>(output), work, complete, &j};
        return nv_api_executor_submit(ex, &spec, &j.id);
    }
    void wait_done(Job &j)
    {
        for (int i = 0; i < 2000 && !j.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(j.done);
    }
    void wait_idle()
    {
        for (int i = 0; i < 2000 && nv_api_executor_pending(ex) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    nv_api *api = nullptr;
    nv_api_executor *ex = nullptr;
    uint64_t t0 = 0;
};

TEST_F(Executor, LimitsPerKindAndOutputBuffers)
{
    std::vector<Job> jobs(12);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(submit(jobs[size_t(i)], NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL), 0);
    EXPECT_EQ(submit(jobs[9], NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL), EBUSY);
    ASSERT_EQ(submit(jobs[9], NV_API_JOB_CALL, NV_API_CLASS_CALL, true), 0);
    ASSERT_EQ(submit(jobs[10], NV_API_JOB_CALL, NV_API_CLASS_CALL, true), 0);
    EXPECT_EQ(submit(jobs[11], NV_API_JOB_CALL, NV_API_CLASS_CALL), EBUSY);
    nv_api_executor_counters c;
    nv_api_executor_stats(ex, &c);
    EXPECT_EQ(c.submitted, 11u);
    EXPECT_EQ(c.rejected, 2u);
    EXPECT_EQ(c.slots_in_use, 11u);
    EXPECT_EQ(c.output_jobs, 2u);

    Job bad;
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_NORMAL, 0, work, complete, &bad};
    EXPECT_EQ(nv_api_executor_submit(ex, &spec, &bad.id), EINVAL);
    spec = {NV_API_JOB_CONTROL, NV_API_CLASS_CALL, 0, work, complete, &bad};
    EXPECT_EQ(nv_api_executor_submit(ex, &spec, &bad.id), EINVAL);

    nv_api_executor_poll(ex, t0);
    for (int i = 0; i < 9; ++i) nv_api_executor_poll(ex, t0);
    for (Job &j : jobs) {
        if (&j == &jobs[11]) continue;
        wait_done(j);
        EXPECT_EQ(j.result.status, NV_API_JOB_OK);
    }
    EXPECT_TRUE(jobs[9].had_output);
    nv_api_executor_stats(ex, &c);
    EXPECT_EQ(c.output_buffers, 0u);
    EXPECT_EQ(c.output_jobs, 0u);

    /* a third output job is refused while two hold or await a buffer */
    Job o1, o2, o3;
    ASSERT_EQ(submit(o1, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, true), 0);
    ASSERT_EQ(submit(o2, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, true), 0);
    EXPECT_EQ(submit(o3, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, true), EBUSY);
}

TEST_F(Executor, ControlJobsRunOneAtATimeAndExpireBehindALongOne)
{
    Job long_job, queued;
    long_job.keep_going = 1000000;
    ASSERT_EQ(submit(long_job, NV_API_JOB_CONTROL, NV_API_CLASS_LONG), 0);
    ASSERT_EQ(submit(queued, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL), 0);
    nv_api_executor_poll(ex, t0);
    EXPECT_EQ(long_job.steps, 1);
    EXPECT_EQ(queued.steps, 0);
    nv_api_executor_poll(ex, t0 + 5001);
    wait_done(queued);
    EXPECT_EQ(queued.result.status, NV_API_JOB_EXPIRED);
    EXPECT_FALSE(queued.result.started);
    EXPECT_EQ(queued.steps, 0);

    nv_api_job_state st;
    ASSERT_EQ(nv_api_executor_job_state(ex, long_job.id, &st), 0);
    EXPECT_EQ(st.state, NV_API_JOB_RUNNING);
    nv_api_executor_poll(ex, t0 + 30001);
    wait_done(long_job);
    EXPECT_EQ(long_job.last_step, NV_API_STEP_DEADLINE);
    EXPECT_EQ(long_job.result.status, NV_API_JOB_EXPIRED);
    EXPECT_TRUE(long_job.result.started);
    EXPECT_EQ(nv_api_executor_job_state(ex, long_job.id, &st), ENOENT);
}

TEST_F(Executor, CallJobStoppedAtItsDeadline)
{
    Job call;
    call.keep_going = 1000000;
    ASSERT_EQ(submit(call, NV_API_JOB_CALL, NV_API_CLASS_CALL), 0);
    nv_api_executor_poll(ex, t0);
    nv_api_executor_poll(ex, t0 + 1000);
    EXPECT_EQ(call.steps, 2);
    nv_api_executor_poll(ex, t0 + 2001);
    wait_done(call);
    EXPECT_EQ(call.last_step, NV_API_STEP_STOP);
    EXPECT_EQ(call.result.status, NV_API_JOB_EXPIRED);
}

TEST_F(Executor, CancelBeforeAndAfterDelivery)
{
    /* Hold the loop so the delivery stays posted but not run. */
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto block = [](nv_api *, void *arg) { static_cast<std::shared_future<void> *>(arg)->wait(); };
    ASSERT_EQ(nv_api_post(api, block, &gate), 0);

    Job call;
    ASSERT_EQ(submit(call, NV_API_JOB_CALL, NV_API_CLASS_CALL, true), 0);
    nv_api_executor_poll(ex, t0);
    EXPECT_EQ(call.steps, 1);
    ASSERT_EQ(nv_api_executor_cancel(ex, call.id), 0);
    release.set_value();
    wait_done(call);
    EXPECT_EQ(call.result.status, NV_API_JOB_CANCELLED);
    EXPECT_TRUE(call.result.cancelled);
    EXPECT_FALSE(call.had_output);
    EXPECT_EQ(nv_api_executor_cancel(ex, call.id), ENOENT);

    Job queued;
    ASSERT_EQ(submit(queued, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL), 0);
    ASSERT_EQ(nv_api_executor_cancel(ex, queued.id), 0);
    wait_done(queued);
    EXPECT_EQ(queued.result.status, NV_API_JOB_CANCELLED);
    EXPECT_FALSE(queued.result.started);
    EXPECT_EQ(nv_api_executor_cancel(ex, queued.id + 256), ENOENT);
    EXPECT_EQ(nv_api_executor_cancel(ex, 11), ENOENT);
}

TEST_F(Executor, SlowStepEndsThePollAndWakes)
{
    Job slow, next;
    slow.sleep_ms = 20;
    ASSERT_EQ(submit(slow, NV_API_JOB_CALL, NV_API_CLASS_CALL), 0);
    ASSERT_EQ(submit(next, NV_API_JOB_CALL, NV_API_CLASS_CALL), 0);
    nv_api_executor_poll(ex, t0);
    EXPECT_EQ(slow.steps, 1);
    EXPECT_EQ(next.steps, 0);
    pollfd p{nv_api_executor_wake_fd(ex), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    nv_api_executor_poll(ex, t0);
    EXPECT_EQ(next.steps, 1);
}

TEST_F(Executor, ShutdownFinishesQueuedJobs)
{
    Job a, b;
    ASSERT_EQ(submit(a, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL), 0);
    ASSERT_EQ(submit(b, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL), 0);
    EXPECT_EQ(nv_api_executor_shutdown(ex, t0), 0);
    wait_done(a);
    wait_done(b);
    EXPECT_EQ(a.result.status, NV_API_JOB_SHUT_DOWN);
    EXPECT_EQ(b.result.status, NV_API_JOB_SHUT_DOWN);
    Job c;
    EXPECT_EQ(submit(c, NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL), ESHUTDOWN);
}

TEST(ExecutorGeneration, WrapsToOne)
{
    EXPECT_EQ(nv_api_job_next_generation(1), 2u);
    EXPECT_EQ(nv_api_job_next_generation(4294967295u), 1u);
}

TEST(ExecutorStress, SubmitFromLoopWhileControlPolls)
{
    nv_api_limits l;
    nv_api_limits_default(&l);
    nv_api_callbacks cb{setup, cleanup, admit, nullptr};
    nv_api *api = nv_api_start(&l, &cb);
    ASSERT_NE(api, nullptr);
    nv_api_executor *ex = nv_api_executor_create(api);
    std::atomic<int> completed{0}, accepted{0}, tried{0};
    std::atomic<bool> stop{false};
    struct Ctx {
        nv_api_executor *ex;
        std::atomic<int> *completed, *accepted, *tried;
    } ctx{ex, &completed, &accepted, &tried};
    std::thread control([&] {
        while (!stop) {
            nv_api_executor_poll(ex, nv_api_executor_now_ms());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto submit_one = [](nv_api *, void *arg) {
        auto *c = static_cast<Ctx *>(arg);
        nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 1,
                             [](nv_api_job *, void *) { return 0; },
                             [](nv_api *, void *a, const nv_api_job_result *) {
                                 static_cast<Ctx *>(a)->completed->fetch_add(1);
                             },
                             c};
        uint64_t id;
        if (nv_api_executor_submit(c->ex, &spec, &id) == 0) c->accepted->fetch_add(1);
        c->tried->fetch_add(1);
    };
    for (int i = 0; i < 2000; ++i) nv_api_post_wait(api, submit_one, &ctx);
    for (int i = 0; i < 5000 && (tried < 2000 || completed < accepted); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    control.join();
    EXPECT_EQ(completed.load(), accepted.load());
    EXPECT_GT(accepted.load(), 0);
    nv_api_stop(api);
    nv_api_executor_destroy(ex);
}

} // namespace
