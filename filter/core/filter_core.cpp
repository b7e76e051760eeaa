#include "filter/core/filter_core.h"

#include <net/if.h>
#include <time.h>

#include <algorithm>

namespace nv::filter {

namespace {

constexpr uint64_t allOnes = ~uint64_t{0};

bool loopbackAddress(uint8_t version, uint64_t hi, uint64_t lo) {
    if (version == 4) return (lo >> 24) == 127;
    return hi == 0 && lo == 1;
}

int32_t heldLength(int64_t ipLength) { return static_cast<int32_t>(std::clamp<int64_t>(ipLength, 0, INT32_MAX)); }

}  // namespace

uint32_t FilterCore::systemInterfaceIndex(const std::string& name) { return if_nametoindex(name.c_str()); }

uint64_t FilterCore::systemUptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t FilterCore::systemWallClock() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec) / 1'000'000'000;
}

std::shared_ptr<FilterCore> FilterCore::create(Clock clock, std::shared_ptr<PacingScheduler> scheduler,
                                               InterfaceIndex interfaceIndex, WallClock wallClock) {
    return std::make_shared<FilterCore>(std::move(clock), std::move(scheduler), std::move(interfaceIndex),
                                        std::move(wallClock));
}

FilterCore::FilterCore(Clock clock, std::shared_ptr<PacingScheduler> scheduler, InterfaceIndex interfaceIndex,
                       WallClock wallClock)
    : clock_(std::move(clock)),
      scheduler_(std::move(scheduler)),
      hold_(defaultHoldTimeoutNanoseconds),
      interfaceIndex_(std::move(interfaceIndex)),
      wallClock_(std::move(wallClock)) {
    table_.reserve(4096);
    drainScratch_.reserve(256);
}

// Whatever is still queued or held when the core goes is discarded here, after the last
// user let go of it, so never under the lock.
FilterCore::~FilterCore() {
    std::vector<Packet> rest;
    for (auto& [id, bucket] : sharedBuckets_) bucket->retire(rest);
    for (auto& [key, entry] : table_)
        if (entry.bucket) entry.bucket->retire(rest);
    hold_.removeAll(rest);
}

void FilterCore::Bucket::retire(std::vector<Packet>& into) {
    for (auto* pacer : {&fwd, &rev}) {
        if (!*pacer) continue;
        (*pacer)->cancelled = true;
        (*pacer)->takeAll(into);
        pacer->reset();
    }
}

PacketVerdict FilterCore::handlePacket(const uint8_t* bytes, size_t length, std::optional<Framing> framing,
                                       bool outbound, uint32_t interfaceIndex, bool loopback,
                                       FunctionRef<Packet()> hold) {
    packetsSeen_.increment();
    if (!framing) {
        unresolvedFraming_.increment();
        return PacketVerdict::allow;
    }
    const std::optional<ParsedPacket> parsed = PacketParser::parse(bytes, length, *framing);
    if (!parsed) {
        switch (*framing) {
            case Framing::rawIP: unparsedRawIP_.increment(); break;
            case Framing::ethernet: unparsedEthernet_.increment(); break;
            case Framing::afHeader: unparsedAFHeader_.increment(); break;
        }
        return PacketVerdict::allow;
    }
    switch (*framing) {
        case Framing::rawIP: framingRawIP_.increment(); break;
        case Framing::ethernet: framingEthernet_.increment(); break;
        case Framing::afHeader: framingAFHeader_.increment(); break;
    }
    if (parsed->alwaysPass) {
        ndpExempt_.increment();
        return PacketVerdict::allow;
    }

    const PackedFlowKey& key = parsed->key;
    const bool holdOn = holdEnabled_.load() != 0;
    const uint64_t holdIf = holdInterface_.load();
    const bool onHoldInterface = holdIf == 0 || holdIf == interfaceIndex;
    const bool outboundOnHold = onHoldInterface && outbound;
    const bool pureSYN = TCPFlag::opensConnection(parsed->tcpFlags);
    bool holdCandidate = false;
    if (holdOn && onHoldInterface) {
        const bool tracking = holdCount_.load() != 0;
        if (key.proto == 6)
            holdCandidate = tracking || (outboundOnHold && pureSYN);
        else if (key.proto == 17 && (key.aPort == 443 || key.bPort == 443))
            holdCandidate = tracking || (outboundOnHold && key.bPort == 443 && parsed->isQUICInitial());
    }
    const uint64_t mask = netRuleMask_.load();
    const bool ruleCandidate = (!holdOn || onHoldInterface) && (mask & 1) && key.proto == 6 && !loopback &&
                               !parsed->laterFragment && (!parsed->tcpFlagsKnown || pureSYN) &&
                               !loopbackAddress(key.version, key.aHi, key.aLo) &&
                               !loopbackAddress(key.version, key.bHi, key.bLo);
    if (entryCount_.load() == 0 && !holdCandidate && !ruleCandidate) return PacketVerdict::allow;
    std::optional<int64_t> wall;
    if (ruleCandidate && (mask & 2)) wall = wallClock_();

    std::unique_lock guard(lock_);
    const auto [canonicalKey, swapped] = key.canonical();
    auto it = table_.find(canonicalKey);
    if (it == table_.end() && canonicalKey.icmpType != PackedFlowKey::anyICMPType) {
        PackedFlowKey anyType = canonicalKey;
        anyType.icmpType = PackedFlowKey::anyICMPType;
        it = table_.find(anyType);
    }
    if (it != table_.end()) {
        TableEntry& entry = it->second;
        if (entry.verdict.kind == Verdict::Kind::drop) {
            stats_.packetsDropped++;
            return PacketVerdict::drop;
        }
        if (!entry.bucket) return PacketVerdict::allow;
        const bool forward = swapped == entry.writtenSwapped;
        const std::shared_ptr<Pacer>& pacer = forward ? entry.bucket->fwd : entry.bucket->rev;
        if (!pacer) return PacketVerdict::allow;
        std::optional<PendingWakeup> wakeup;
        const PaceOutcome outcome = pace(pacer, parsed->ipLength, entry.id, clock_(), hold, wakeup);
        guard.unlock();
        if (wakeup) wakeup->wakeup->arm(wakeup->afterNanoseconds);
        switch (outcome) {
            case PaceOutcome::allow: return PacketVerdict::allow;
            case PaceOutcome::drop: return PacketVerdict::drop;
            case PaceOutcome::queued: return PacketVerdict::delay;
        }
    }
    if (ruleCandidate && netRules_) {
        const int64_t now = wall ? *wall : (netRules_->timed() ? wallClock_() : 0);
        if (netRules_->matches(key, now)) {
            stats_.packetsDropped++;
            stats_.netRuleDrops++;
            return PacketVerdict::drop;
        }
    }
    if (holdCandidate && !holdClients_.empty()) {
        const uint64_t now = clock_();
        bool heldNow = false;
        const HoldStep step = hold_.observe(*parsed, outboundOnHold, now, hold, heldNow);
        holdCount_.store(hold_.size());
        std::optional<HoldArm> holdArm;
        if (hold_.size() != 0) holdArm = armHold(now + (heldNow ? hold_.timeoutNanoseconds : holdLookupNanoseconds));
        if (step == HoldStep::drop) stats_.packetsDropped++;
        guard.unlock();
        if (holdArm) holdArm->timer->arm(holdArm->deadline, holdArm->epoch);
        switch (step) {
            case HoldStep::pass: return PacketVerdict::allow;
            case HoldStep::held: return PacketVerdict::delay;
            case HoldStep::drop: return PacketVerdict::drop;
        }
    }
    return PacketVerdict::allow;
}

FilterCore::PaceOutcome FilterCore::pace(const std::shared_ptr<Pacer>& pacer, int64_t length, uint32_t owner,
                                         uint64_t now, FunctionRef<Packet()> take,
                                         std::optional<PendingWakeup>& wakeup) {
    Pacer& p = *pacer;
    p.refill(now);
    const double need = std::min(p.depth, static_cast<double>(length));
    if (p.queuedCount == 0 && p.tokens >= need) {
        p.tokens -= static_cast<double>(length);
        return PaceOutcome::allow;
    }
    if (p.queuedBytes + length > p.queueCap) {
        stats_.packetsDropped++;
        stats_.packetsQueueDropped++;
        return PaceOutcome::drop;
    }
    p.enqueue(HeldPacket{take(), heldLength(length), owner});
    stats_.packetsDelayed++;
    if (!p.armed) {
        p.armed = true;
        wakeup = arm(pacer);
    }
    return PaceOutcome::queued;
}

FilterCore::PendingWakeup FilterCore::arm(const std::shared_ptr<Pacer>& pacer) {
    if (!pacer->wakeup) {
        std::weak_ptr<FilterCore> core = weak_from_this();
        std::weak_ptr<Pacer> weakPacer = pacer;
        pacer->wakeup = scheduler_->makeWakeup([core, weakPacer] {
            auto strongCore = core.lock();
            auto strongPacer = weakPacer.lock();
            if (strongCore && strongPacer) strongCore->drain(strongPacer);
        });
    }
    return PendingWakeup{pacer->wakeup, pacer->waitForHeadNanoseconds()};
}

void FilterCore::drain(const std::shared_ptr<Pacer>& pacer) {
    AfterUnlock after;
    {
        std::lock_guard guard(lock_);
        pacer->armed = false;
        if (pacer->cancelled) return;
        pacer->refill(clock_());
        // The scratch list is borrowed for the batch and given back below, so a drain
        // started from a control connection cannot share it with one on the pacing queue.
        after.allow.swap(drainScratch_);
        pacer->popAffordable(after.allow);
        if (pacer->queuedCount > 0) {
            pacer->armed = true;
            after.wakeups.push_back(arm(pacer));
        }
        prepareRelease(after);
    }
    complete(after);
    std::lock_guard guard(lock_);
    if (drainScratch_.capacity() < after.allow.capacity()) drainScratch_.swap(after.allow);
}

std::shared_ptr<FilterCore::Bucket> FilterCore::makeBucket(uint64_t id, uint32_t fwd, uint32_t rev, uint64_t now) {
    auto bucket = std::make_shared<Bucket>();
    bucket->id = id;
    bucket->fwdKbit = fwd;
    bucket->revKbit = rev;
    if (fwd != 0) bucket->fwd = std::make_shared<Pacer>(fwd, now);
    if (rev != 0) bucket->rev = std::make_shared<Pacer>(rev, now);
    return bucket;
}

void FilterCore::retune(Bucket& bucket, uint32_t fwd, uint32_t rev, uint64_t now, AfterUnlock& after) {
    bucket.fwdKbit = fwd;
    bucket.revKbit = rev;
    const std::pair<std::shared_ptr<Pacer>*, uint32_t> directions[] = {{&bucket.fwd, fwd}, {&bucket.rev, rev}};
    for (auto [pacer, rate] : directions) {
        if (rate == 0 && *pacer) {
            (*pacer)->cancelled = true;
            (*pacer)->takeAll(after.allow);
            pacer->reset();
        } else if (rate != 0 && *pacer) {
            (*pacer)->configure(rate, now);
        } else if (rate != 0) {
            *pacer = std::make_shared<Pacer>(rate, now);
        }
    }
    for (auto [pacer, rate] : directions) {
        if (*pacer && (*pacer)->queuedCount > 0) {
            (*pacer)->armed = true;
            after.wakeups.push_back(arm(*pacer));
        }
    }
    if (bucket.id != 0) stats_.bucketRetunes++;
}

void FilterCore::detachEntry(TableEntry& entry, std::vector<Packet>& into) {
    Bucket& bucket = *entry.bucket;
    if (--bucket.references == 0) {
        bucket.retire(into);
        if (bucket.id != 0) sharedBuckets_.erase(bucket.id);
    } else {
        if (bucket.fwd) bucket.fwd->take(entry.id, into);
        if (bucket.rev) bucket.rev->take(entry.id, into);
    }
    entry.bucket.reset();
}

std::optional<ControlError> FilterCore::set(const PackedFlowKey& key, const Verdict& verdict) {
    AfterUnlock after;
    {
        std::lock_guard guard(lock_);
        const auto [canonicalKey, swapped] = key.canonical();
        const uint64_t now = clock_();
        auto it = table_.find(canonicalKey);
        if (it == table_.end() && table_.size() >= maxEntries) return ControlError::tableFull;

        std::shared_ptr<Bucket> resolved;
        if (verdict.kind == Verdict::Kind::rate && verdict.bucket != 0) {
            auto shared = sharedBuckets_.find(verdict.bucket);
            if (shared != sharedBuckets_.end()) {
                resolved = shared->second;
                if (resolved->fwdKbit != verdict.fwdKbit || resolved->revKbit != verdict.revKbit)
                    retune(*resolved, verdict.fwdKbit, verdict.revKbit, now, after);
            } else {
                if (sharedBuckets_.size() >= maxBuckets) return ControlError::bucketTableFull;
                resolved = makeBucket(verdict.bucket, verdict.fwdKbit, verdict.revKbit, now);
                sharedBuckets_.emplace(verdict.bucket, resolved);
            }
        } else if (verdict.kind == Verdict::Kind::rate) {
            if (it != table_.end() && it->second.bucket && it->second.bucket->id == 0) {
                resolved = it->second.bucket;
                retune(*resolved, verdict.fwdKbit, verdict.revKbit, now, after);
            } else {
                resolved = makeBucket(0, verdict.fwdKbit, verdict.revKbit, now);
            }
        }
        stats_.sets++;

        if (it != table_.end()) {
            it->second.writtenSwapped = swapped;
            if (it->second.bucket && it->second.bucket != resolved)
                detachEntry(it->second, verdict.kind == Verdict::Kind::drop ? after.drop : after.allow);
        } else {
            TableEntry entry;
            entry.id = nextEntryID_;
            nextEntryID_ = nextEntryID_ == 0xFFFFFFFFu ? 1 : nextEntryID_ + 1;
            entry.writtenSwapped = swapped;
            it = table_.emplace(canonicalKey, std::move(entry)).first;
            entryCount_.store(table_.size());
        }
        TableEntry& entry = it->second;
        entry.verdict = verdict;
        if (resolved && resolved != entry.bucket) {
            resolved->references++;
            entry.bucket = resolved;
        }
        if (auto items = hold_.take(canonicalKey)) {
            holdCount_.store(hold_.size());
            replay(*items, entry, now, after);
        }
        prepareRelease(after);
    }
    complete(after);
    return std::nullopt;
}

void FilterCore::replay(std::vector<HoldItem>& items, TableEntry& entry, uint64_t now, AfterUnlock& after) {
    if (entry.verdict.kind == Verdict::Kind::drop) {
        for (HoldItem& item : items) after.drop.push_back(std::move(item.packet));
        stats_.packetsDropped += items.size();
        return;
    }
    for (HoldItem& item : items) {
        std::shared_ptr<Pacer> pacer;
        if (entry.bucket) pacer = item.fromA != entry.writtenSwapped ? entry.bucket->fwd : entry.bucket->rev;
        if (!pacer) {
            after.allow.push_back(std::move(item.packet));
            continue;
        }
        std::optional<PendingWakeup> wakeup;
        auto takeHeld = [&item] { return std::move(item.packet); };
        switch (pace(pacer, item.length, entry.id, now, takeHeld, wakeup)) {
            case PaceOutcome::allow: after.allow.push_back(std::move(item.packet)); break;
            case PaceOutcome::drop: after.drop.push_back(std::move(item.packet)); break;
            case PaceOutcome::queued: break;
        }
        if (wakeup) after.wakeups.push_back(std::move(*wakeup));
    }
}

void FilterCore::clear(const PackedFlowKey& key) {
    AfterUnlock after;
    {
        std::lock_guard guard(lock_);
        stats_.clears++;
        const PackedFlowKey canonicalKey = key.canonical().first;
        auto it = table_.find(canonicalKey);
        if (it != table_.end()) {
            if (it->second.bucket) detachEntry(it->second, after.allow);
            table_.erase(it);
            entryCount_.store(table_.size());
        }
        hold_.release(canonicalKey, after.allow);
        holdCount_.store(hold_.size());
        prepareRelease(after);
    }
    complete(after);
}

void FilterCore::clearAll() {
    AfterUnlock after;
    {
        std::lock_guard guard(lock_);
        stats_.clearAlls++;
        for (auto& [id, bucket] : sharedBuckets_) bucket->retire(after.allow);
        for (auto& [key, entry] : table_)
            if (entry.bucket && entry.bucket->id == 0) entry.bucket->retire(after.allow);
        sharedBuckets_.clear();
        table_.clear();
        entryCount_.store(0);
        netRules_.reset();
        netRuleCount_.store(0);
        netRuleMask_.store(0);
        hold_.removeAll(after.allow);
        holdCount_.store(0);
        prepareRelease(after);
    }
    complete(after);
}

void FilterCore::setNetRules(std::shared_ptr<const NetRuleSet> rules) {
    std::shared_ptr<const NetRuleSet> previous;  // freed after the lock is dropped
    std::lock_guard guard(lock_);
    const bool any = rules && rules->count() != 0;
    netRuleCount_.store(rules ? rules->count() : 0);
    netRuleMask_.store(any ? rules->screenMask() : 0);
    previous = std::exchange(netRules_, any ? std::move(rules) : nullptr);
}

std::shared_ptr<const NetRuleSet> FilterCore::currentNetRules() {
    std::lock_guard guard(lock_);
    return netRules_;
}

std::optional<Verdict> FilterCore::verdict(const PackedFlowKey& key) {
    std::lock_guard guard(lock_);
    auto it = table_.find(key.canonical().first);
    if (it == table_.end()) return std::nullopt;
    return it->second.verdict;
}

EnforcerStats FilterCore::currentStats() {
    EnforcerStats out;
    {
        std::lock_guard guard(lock_);
        out = stats_;
        out.entries = table_.size();
        out.buckets = sharedBuckets_.size();
        out.hold = hold_.stats;
        out.hold.flows = hold_.size();
    }
    out.packetsSeen = packetsSeen_.load();
    out.holdEnabled = holdEnabled_.load();
    out.netRules = netRuleCount_.load();
    out.ndpExempt = ndpExempt_.load();
    out.unparsedRawIP = unparsedRawIP_.load();
    out.unparsedEthernet = unparsedEthernet_.load();
    out.unparsedAFHeader = unparsedAFHeader_.load();
    out.unresolvedFraming = unresolvedFraming_.load();
    return out;
}

FramingDiagnostics FilterCore::framingDiagnostics() const {
    return FramingDiagnostics{framingRawIP_.load(),     framingEthernet_.load(),  framingAFHeader_.load(),
                              unparsedRawIP_.load(),    unparsedEthernet_.load(), unparsedAFHeader_.load(),
                              unresolvedFraming_.load()};
}

void FilterCore::countInvalidRequest() {
    std::lock_guard guard(lock_);
    stats_.requestsInvalid++;
}

void FilterCore::countPeerRejected() {
    std::lock_guard guard(lock_);
    stats_.peerRejected++;
}

void FilterCore::attach(Release release) {
    auto next = std::make_shared<const Release>(std::move(release));
    std::optional<HoldArm> holdArm;
    {
        std::lock_guard guard(lock_);
        release_ = std::move(next);
        // A stop drops every hold and its timer; while the named interface is missing or
        // replaced nothing would ever run the timer again, so the look-up is restarted here.
        if (!holdClients_.empty() && holdInterfaceName_) {
            lookUpHoldInterface();
            holdArm = armHold(clock_() + holdLookupNanoseconds);
        }
    }
    if (holdArm) holdArm->timer->arm(holdArm->deadline, holdArm->epoch);
}

size_t FilterCore::detach() {
    std::vector<Packet> discarded;
    std::vector<std::shared_ptr<PacingWakeup>> disarms;
    std::optional<HoldDisarm> holdDisarm;
    std::shared_ptr<const Release> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::move(release_);
        std::vector<Bucket*> buckets;
        for (auto& [id, bucket] : sharedBuckets_) buckets.push_back(bucket.get());
        for (auto& [key, entry] : table_)
            if (entry.bucket && entry.bucket->id == 0) buckets.push_back(entry.bucket.get());
        for (Bucket* bucket : buckets) {
            for (Pacer* pacer : {bucket->fwd.get(), bucket->rev.get()}) {
                if (pacer == nullptr) continue;
                pacer->takeAll(discarded);
                pacer->armed = false;
                if (pacer->wakeup) disarms.push_back(pacer->wakeup);
            }
        }
        holdDisarm = dropAllHolds(discarded);
    }
    for (auto& wakeup : disarms) wakeup->disarm();
    if (holdDisarm) holdDisarm->timer->disarm(holdDisarm->epoch);
    releasesInFlight_.wait();
    const size_t count = discarded.size();
    discarded.clear();
    return count;
}

std::vector<std::shared_ptr<Pacer>> FilterCore::pacers(const PackedFlowKey& key) {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<Pacer>> out;
    auto it = table_.find(key.canonical().first);
    if (it == table_.end() || !it->second.bucket) return out;
    if (it->second.bucket->fwd) out.push_back(it->second.bucket->fwd);
    if (it->second.bucket->rev) out.push_back(it->second.bucket->rev);
    return out;
}

void FilterCore::drainNow(const PackedFlowKey& key) {
    for (const auto& pacer : pacers(key)) drain(pacer);
}

std::pair<int64_t, int64_t> FilterCore::heldCounts(const PackedFlowKey& key) {
    std::lock_guard guard(lock_);
    auto it = table_.find(key.canonical().first);
    if (it == table_.end() || !it->second.bucket) return {0, 0};
    const Bucket& bucket = *it->second.bucket;
    return {bucket.fwd ? bucket.fwd->queuedCount : 0, bucket.rev ? bucket.rev->queuedCount : 0};
}

void FilterCore::lookUpHoldInterface() {
    if (!holdInterfaceName_) {
        holdInterface_.store(0);
        return;
    }
    const uint32_t index = interfaceIndex_(*holdInterfaceName_);
    holdInterface_.store(index == 0 ? allOnes : index);
}

void FilterCore::enableHold(uint64_t client, int64_t timeoutMilliseconds, std::optional<std::string> interface) {
    std::optional<HoldArm> holdArm;
    {
        std::lock_guard guard(lock_);
        holdClients_.insert(client);
        hold_.timeoutNanoseconds = static_cast<uint64_t>(timeoutMilliseconds) * 1'000'000u;
        holdInterfaceName_ = std::move(interface);
        lookUpHoldInterface();
        holdEnabled_.store(1);
        if (holdInterfaceName_) holdArm = armHold(clock_() + holdLookupNanoseconds);
    }
    if (holdArm) holdArm->timer->arm(holdArm->deadline, holdArm->epoch);
}

bool FilterCore::releaseHold(const PackedFlowKey& key) {
    AfterUnlock after;
    bool tracked;
    {
        std::lock_guard guard(lock_);
        tracked = hold_.release(key, after.allow);
        holdCount_.store(hold_.size());
        prepareRelease(after);
    }
    complete(after);
    return tracked;
}

void FilterCore::holdClientEnded(uint64_t client) {
    AfterUnlock after;
    {
        std::lock_guard guard(lock_);
        if (holdClients_.erase(client) == 0 || !holdClients_.empty()) return;
        holdEnabled_.store(0);
        after.holdDisarm = dropAllHolds(after.allow);
        prepareRelease(after);
    }
    complete(after);
}

std::optional<FilterCore::HoldArm> FilterCore::armHold(uint64_t deadline) {
    if (holdArmedAt_ && deadline >= *holdArmedAt_) return std::nullopt;
    holdArmedAt_ = deadline;
    if (!holdTimer_) {
        std::weak_ptr<FilterCore> core = weak_from_this();
        holdTimer_ = std::make_shared<HoldTimer>(scheduler_->makeWakeup([core] {
            if (auto strong = core.lock()) strong->holdTimerFired();
        }),
                                                 clock_);
    }
    return HoldArm{holdTimer_, deadline, holdEpoch_};
}

std::optional<FilterCore::HoldDisarm> FilterCore::dropAllHolds(std::vector<Packet>& into) {
    hold_.removeAll(into);
    holdCount_.store(0);
    holdArmedAt_.reset();
    std::optional<HoldDisarm> out;
    if (holdTimer_) out = HoldDisarm{holdTimer_, holdEpoch_};
    holdEpoch_++;
    return out;
}

void FilterCore::holdTimerFired() {
    std::shared_ptr<HoldTimer> timer;
    {
        std::lock_guard guard(lock_);
        timer = holdTimer_;
    }
    if (timer) timer->fired();

    AfterUnlock after;
    {
        std::lock_guard guard(lock_);
        const uint64_t now = clock_();
        holdArmedAt_.reset();
        lookUpHoldInterface();
        after.allow.swap(holdScratch_);
        std::optional<uint64_t> next = hold_.expire(now, after.allow);
        if (!next && !holdClients_.empty() && holdInterfaceName_) next = now + holdLookupNanoseconds;
        if (next) after.holdArm = armHold(*next);
        holdCount_.store(hold_.size());
        prepareRelease(after);
    }
    complete(after);
    std::lock_guard guard(lock_);
    if (holdScratch_.capacity() < after.allow.capacity()) holdScratch_.swap(after.allow);
}

void FilterCore::prepareRelease(AfterUnlock& after) {
    if (!after.allow.empty() && release_) {
        releasesInFlight_.enter();
        after.release = release_;
    }
}

void FilterCore::complete(AfterUnlock& after) {
    for (PendingWakeup& pending : after.wakeups) pending.wakeup->arm(pending.afterNanoseconds);
    if (after.holdArm) after.holdArm->timer->arm(after.holdArm->deadline, after.holdArm->epoch);
    if (after.holdDisarm) after.holdDisarm->timer->disarm(after.holdDisarm->epoch);
    releaseBatch(after.allow, after.release);
    after.drop.clear();
}

void FilterCore::releaseBatch(std::vector<Packet>& batch, const std::shared_ptr<const Release>& release) {
    if (release) {
        for (Packet& packet : batch) (*release)(std::move(packet));
        releasesInFlight_.leave();
    }
    // Without a callback, or for whatever the callback left unended, the handles discard.
    batch.clear();
}

}  // namespace nv::filter
