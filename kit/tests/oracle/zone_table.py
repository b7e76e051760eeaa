# Reads lines "zone epoch days" and prints, per line, what the tz database says through
# zoneinfo: the local date, start of that day, start of the day `days` away, the wall-clock
# time `days` away, weekday (Sunday = 1), hour and minute.
import sys
from datetime import datetime, time, timedelta, timezone
from zoneinfo import ZoneInfo


def start_of_day(day, zone):
    candidates = []
    for fold in (0, 1):
        local = datetime.combine(day, time(0), tzinfo=zone).replace(fold=fold)
        t = local.timestamp()
        if datetime.fromtimestamp(t, zone).date() == day:
            candidates.append(t)
    if candidates:
        return min(candidates)
    # Midnight skipped by more than the fold covers: first minute of the day that exists.
    t = datetime.combine(day, time(0), tzinfo=timezone.utc).timestamp() - 86400
    while datetime.fromtimestamp(t, zone).date() != day:
        t += 60
    return t


for line in sys.stdin:
    zone_id, epoch, days = line.split()
    zone = ZoneInfo(zone_id)
    t = float(epoch)
    days = int(days)
    local = datetime.fromtimestamp(t, zone)
    day = local.date()
    shifted = (local + timedelta(days=days)).timestamp()
    print(day.isoformat(), repr(start_of_day(day, zone)), repr(start_of_day(day + timedelta(days=days), zone)),
          repr(shifted), local.isoweekday() % 7 + 1, local.hour, local.minute)
