# Reads lines "zone year month day" and prints, per line, the length in seconds of that local
# day as the tz database gives it through zoneinfo (from one local midnight to the next).
import sys
from datetime import date, datetime, time, timedelta
from zoneinfo import ZoneInfo

for line in sys.stdin:
    zone, y, m, d = line.split()
    tz = ZoneInfo(zone)
    day = date(int(y), int(m), int(d))
    start = datetime.combine(day, time(0), tzinfo=tz).timestamp()
    end = datetime.combine(day + timedelta(days=1), time(0), tzinfo=tz).timestamp()
    print(int(end - start))
