#include "base/calendar.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace kit {

struct Calendar::Zone {
    QTimeZone zone;
};

namespace {

qint64 floorMilliseconds(TimePoint t) {
    const double ms = std::floor(t.seconds * 1000.0);
    if (!(ms > -9.2e18)) return static_cast<qint64>(-9.2e18);
    if (!(ms < 9.2e18)) return static_cast<qint64>(9.2e18);
    return static_cast<qint64>(ms);
}

QDateTime local(const QTimeZone &zone, TimePoint t) {
    return QDateTime::fromMSecsSinceEpoch(floorMilliseconds(t), zone);
}

// The sub-millisecond rest that the conversion through QDateTime drops.
double subMillisecond(TimePoint t) { return t.seconds - static_cast<double>(floorMilliseconds(t)) / 1000.0; }

TimePoint fromMilliseconds(qint64 ms) { return {static_cast<double>(ms) / 1000.0}; }

QDate toQDate(CivilDate d) { return QDate(d.year, d.month, d.day); }

} // namespace

Calendar::Calendar(const std::string &zoneId, const std::string &locale) : locale_(locale) {
    QTimeZone zone(QByteArray::fromStdString(zoneId));
    if (!zone.isValid()) zone = QTimeZone::utc();
    zoneId_ = zone.id().toStdString();
    zone_ = std::make_shared<const Zone>(Zone{zone});
}

Calendar Calendar::utc() { return Calendar("UTC"); }

Calendar Calendar::current() {
    return Calendar(QTimeZone::systemTimeZoneId().toStdString(), QLocale::system().name().toStdString());
}

CivilDate Calendar::date(TimePoint t) const {
    const QDate d = local(zone_->zone, t).date();
    return {d.year(), d.month(), d.day()};
}

TimePoint Calendar::startOfDay(CivilDate day) const {
    return fromMilliseconds(toQDate(day).startOfDay(zone_->zone).toMSecsSinceEpoch());
}

TimePoint Calendar::addingDays(TimePoint t, int days) const {
    const QTimeZone &zone = zone_->zone;
    const QDateTime from = local(zone, t);
    // The wall-clock time wanted, written as if it were UTC, then placed with the offsets in
    // force a day before and a day after: a time that exists once takes the offset that
    // reproduces it, one that exists twice the earlier instant, and one the clocks skip the
    // offset from before the change, which moves it forward by the gap.
    const qint64 wall = QDateTime(from.date().addDays(days), from.time(), QTimeZone::utc()).toMSecsSinceEpoch();
    const auto offsetAt = [&](qint64 ms) {
        return static_cast<qint64>(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()))) * 1000;
    };
    const qint64 before = wall - offsetAt(wall - 86400000);
    const qint64 after = wall - offsetAt(wall + 86400000);
    const auto reproduces = [&](qint64 ms) {
        const QDateTime there = QDateTime::fromMSecsSinceEpoch(ms, zone);
        return QDateTime(there.date(), there.time(), QTimeZone::utc()).toMSecsSinceEpoch() == wall;
    };
    qint64 ms = before;
    if (reproduces(before) && reproduces(after)) ms = std::min(before, after);
    else if (reproduces(after)) ms = after;
    return fromMilliseconds(ms) + subMillisecond(t);
}

int Calendar::hour(TimePoint t) const { return local(zone_->zone, t).time().hour(); }

int Calendar::minute(TimePoint t) const { return local(zone_->zone, t).time().minute(); }

int Calendar::weekday(TimePoint t) const {
    // Qt counts Monday = 1 ... Sunday = 7.
    return local(zone_->zone, t).date().dayOfWeek() % 7 + 1;
}

int Calendar::utcOffset(TimePoint t) const { return local(zone_->zone, t).offsetFromUtc(); }

CivilDate CivilDate::addingDays(int days) const {
    const QDate d = toQDate(*this).addDays(days);
    return {d.year(), d.month(), d.day()};
}

} // namespace kit
