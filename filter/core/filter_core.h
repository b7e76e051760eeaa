// The filter's enforcement engine: the verdict table written by control peers, network
// rules, holding and pacing, and the decision taken for every packet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter/core/core_lock.h"
#include "filter/core/flow_key.h"
#include "filter/core/function_ref.h"
#include "filter/core/hold_table.h"
#include "filter/core/net_rules.h"
#include "filter/core/packet.h"
#include "filter/core/packet_parser.h"
#include "filter/core/pacing.h"
#include "filter/core/relaxed_counter.h"
#include "platform/dispatch/group.h"

namespace nv::filter {

struct Verdict {
    enum class Kind : uint8_t { rate, drop };
    Kind kind = Kind::drop;
    uint32_t fwdKbit = 0;
    uint32_t revKbit = 0;
    uint64_t bucket = 0;

    static Verdict rate(uint32_t fwd, uint32_t rev, uint64_t bucket) { return {Kind::rate, fwd, rev, bucket}; }
    static Verdict drop() { return {}; }
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

enum class PacketVerdict : uint8_t { allow = 0, drop = 1, delay = 2 };
enum class ControlError : uint8_t { tableFull = 0, bucketTableFull = 1 };

struct EnforcerStats {
    uint64_t sets = 0;
    uint64_t clears = 0;
    uint64_t clearAlls = 0;
    uint64_t entries = 0;
    uint64_t buckets = 0;
    uint64_t bucketRetunes = 0;
    uint64_t packetsSeen = 0;
    uint64_t packetsDropped = 0;
    uint64_t packetsDelayed = 0;
    uint64_t packetsQueueDropped = 0;
    uint64_t ndpExempt = 0;
    uint64_t peerRejected = 0;
    uint64_t requestsInvalid = 0;
    uint64_t unparsedRawIP = 0;
    uint64_t unparsedEthernet = 0;
    uint64_t unparsedAFHeader = 0;
    uint64_t unresolvedFraming = 0;
    uint64_t flowsSeen = 0;
    uint64_t flowsRecorded = 0;
    uint64_t flowsSkippedIdle = 0;
    uint64_t flowsIdentityMissing = 0;
    uint64_t flowsLost = 0;
    uint64_t flowsDroppedBusy = 0;
    uint64_t holdEnabled = 0;
    HoldStats hold;
    uint64_t netRules = 0;
    uint64_t netRuleDrops = 0;

    friend bool operator==(const EnforcerStats&, const EnforcerStats&) = default;
};

struct FramingDiagnostics {
    uint64_t rawIP = 0;
    uint64_t ethernet = 0;
    uint64_t afHeader = 0;
    uint64_t unparsedRawIP = 0;
    uint64_t unparsedEthernet = 0;
    uint64_t unparsedAFHeader = 0;
    uint64_t unresolved = 0;

    uint64_t unparsed() const { return unparsedRawIP + unparsedEthernet + unparsedAFHeader; }
    friend bool operator==(const FramingDiagnostics&, const FramingDiagnostics&) = default;
};

class FilterCore : public std::enable_shared_from_this<FilterCore> {
public:
    using Clock = std::function<uint64_t()>;
    using WallClock = std::function<int64_t()>;
    using InterfaceIndex = std::function<uint32_t(const std::string&)>;
    using Release = std::function<void(Packet)>;

    static constexpr size_t maxEntries = 65536;
    static constexpr size_t maxBuckets = 4096;
    static constexpr uint64_t defaultHoldTimeoutNanoseconds = 1'000'000'000;
    static constexpr int64_t holdTimeoutMinMilliseconds = 50;
    static constexpr int64_t holdTimeoutMaxMilliseconds = 10000;
    static constexpr uint64_t holdLookupNanoseconds = 5'000'000'000;

    static uint32_t systemInterfaceIndex(const std::string& name);
    static uint64_t systemUptime();
    static int64_t systemWallClock();

    // Wakeups hold the core weakly, so it lives in a shared_ptr.
    static std::shared_ptr<FilterCore> create(Clock clock, std::shared_ptr<PacingScheduler> scheduler,
                                              InterfaceIndex interfaceIndex = systemInterfaceIndex,
                                              WallClock wallClock = systemWallClock);
    FilterCore(Clock clock, std::shared_ptr<PacingScheduler> scheduler, InterfaceIndex interfaceIndex,
               WallClock wallClock);
    ~FilterCore();
    FilterCore(const FilterCore&) = delete;
    FilterCore& operator=(const FilterCore&) = delete;

    // hold takes the current packet over; it is called at most once, and only when the
    // packet is queued in a pacer or a held flow.
    PacketVerdict handlePacket(const uint8_t* bytes, size_t length, std::optional<Framing> framing, bool outbound,
                               uint32_t interfaceIndex, bool loopback, FunctionRef<Packet()> hold);

    std::optional<ControlError> set(const PackedFlowKey& key, const Verdict& verdict);
    void clear(const PackedFlowKey& key);
    void clearAll();
    void setNetRules(std::shared_ptr<const NetRuleSet> rules);
    std::shared_ptr<const NetRuleSet> currentNetRules();
    std::optional<Verdict> verdict(const PackedFlowKey& key);
    EnforcerStats currentStats();
    FramingDiagnostics framingDiagnostics() const;
    void countInvalidRequest();
    void countPeerRejected();
    void attach(Release release);
    // Returns the number of queued and held packets discarded.
    size_t detach();

    // Pacing.
    std::pair<int64_t, int64_t> heldCounts(const PackedFlowKey& key);
    void drainNow(const PackedFlowKey& key);

    // Holding.
    void enableHold(uint64_t client, int64_t timeoutMilliseconds, std::optional<std::string> interface);
    bool releaseHold(const PackedFlowKey& key);
    void holdClientEnded(uint64_t client);

    // For checks that packets never end while the core's lock is held.
    bool lockHeldByCurrentThread() const { return lock_.heldByCurrentThread(); }

private:
    struct Bucket {
        uint64_t id = 0;
        uint32_t fwdKbit = 0;
        uint32_t revKbit = 0;
        std::shared_ptr<Pacer> fwd;
        std::shared_ptr<Pacer> rev;
        int64_t references = 0;

        void retire(std::vector<Packet>& into);
    };
    struct TableEntry {
        uint32_t id = 0;
        bool writtenSwapped = false;
        Verdict verdict;
        std::shared_ptr<Bucket> bucket;
    };
    struct PendingWakeup {
        std::shared_ptr<PacingWakeup> wakeup;
        uint64_t afterNanoseconds = 0;
    };
    struct HoldArm {
        std::shared_ptr<HoldTimer> timer;
        uint64_t deadline = 0;
        uint64_t epoch = 0;
    };
    struct HoldDisarm {
        std::shared_ptr<HoldTimer> timer;
        uint64_t epoch = 0;
    };
    // Work gathered under the lock and done after it is dropped.
    struct AfterUnlock {
        std::vector<Packet> allow;
        std::vector<Packet> drop;
        std::vector<PendingWakeup> wakeups;
        std::optional<HoldArm> holdArm;
        std::optional<HoldDisarm> holdDisarm;
        std::shared_ptr<const Release> release;
    };
    enum class PaceOutcome { allow, drop, queued };

    std::shared_ptr<Bucket> makeBucket(uint64_t id, uint32_t fwd, uint32_t rev, uint64_t now);
    void retune(Bucket& bucket, uint32_t fwd, uint32_t rev, uint64_t now, AfterUnlock& after);
    void detachEntry(TableEntry& entry, std::vector<Packet>& into);
    PendingWakeup arm(const std::shared_ptr<Pacer>& pacer);
    PaceOutcome pace(const std::shared_ptr<Pacer>& pacer, int64_t length, uint32_t owner, uint64_t now,
                     FunctionRef<Packet()> take, std::optional<PendingWakeup>& wakeup);
    void replay(std::vector<HoldItem>& items, TableEntry& entry, uint64_t now, AfterUnlock& after);
    void drain(const std::shared_ptr<Pacer>& pacer);
    std::vector<std::shared_ptr<Pacer>> pacers(const PackedFlowKey& key);
    std::optional<HoldArm> armHold(uint64_t deadline);
    std::optional<HoldDisarm> dropAllHolds(std::vector<Packet>& into);
    void holdTimerFired();
    void lookUpHoldInterface();
    // Under the lock: keeps the callback for a non-empty allow list and enters the group.
    void prepareRelease(AfterUnlock& after);
    // After the lock: arms, disarms, releases and discards.
    void complete(AfterUnlock& after);
    void releaseBatch(std::vector<Packet>& batch, const std::shared_ptr<const Release>& release);

    mutable CoreLock lock_;
    Clock clock_;
    std::shared_ptr<PacingScheduler> scheduler_;

    RelaxedCounter packetsSeen_;
    RelaxedCounter ndpExempt_;
    RelaxedCounter framingRawIP_;
    RelaxedCounter framingEthernet_;
    RelaxedCounter framingAFHeader_;
    RelaxedCounter unparsedRawIP_;
    RelaxedCounter unparsedEthernet_;
    RelaxedCounter unparsedAFHeader_;
    RelaxedCounter unresolvedFraming_;
    RelaxedCounter entryCount_;
    RelaxedCounter holdEnabled_;
    RelaxedCounter holdCount_;
    RelaxedCounter holdInterface_;
    RelaxedCounter netRuleCount_;
    RelaxedCounter netRuleMask_;

    std::unordered_map<PackedFlowKey, TableEntry, PackedFlowKeyHash> table_;
    std::unordered_map<uint64_t, std::shared_ptr<Bucket>> sharedBuckets_;
    EnforcerStats stats_;
    uint32_t nextEntryID_ = 1;
    std::shared_ptr<const Release> release_;
    dispatch::Group releasesInFlight_;
    HoldTable hold_;
    std::set<uint64_t> holdClients_;
    std::optional<std::string> holdInterfaceName_;
    InterfaceIndex interfaceIndex_;
    std::shared_ptr<HoldTimer> holdTimer_;
    std::optional<uint64_t> holdArmedAt_;
    uint64_t holdEpoch_ = 0;
    std::vector<Packet> holdScratch_;
    std::shared_ptr<const NetRuleSet> netRules_;
    WallClock wallClock_;
    std::vector<Packet> drainScratch_;
};

}  // namespace nv::filter
