// Rule instants: one fixed RFC 3339 UTC form to Unix seconds, and back for messages.
#include <stdio.h>
#include <string.h>

#include "policy/policy_build.h"

namespace {

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned month_days(int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

bool digits(const char *text, size_t from, size_t count, unsigned *out) {
    unsigned value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    *out = value;
    return true;
}

// YYYY-MM-DDTHH:MM:SSZ exactly, a real calendar date and time, after the epoch.
bool parse_instant(const char *text, uint64_t *out) {
    if (strlen(text) != 20) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return false;
    unsigned year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) || !digits(text, 8, 2, &day) ||
        !digits(text, 11, 2, &hour) || !digits(text, 14, 2, &minute) || !digits(text, 17, 2, &second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > month_days(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    int64_t seconds = civil_days(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (seconds <= 0) return false;
    *out = static_cast<uint64_t>(seconds);
    return true;
}

}  // namespace

int64_t civil_days(int64_t year, unsigned month, unsigned day) {
    if (month <= 2) --year;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    int64_t day_of_year = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

void nrc_policy_render_instant(int64_t instant, char *out) {
    int64_t days = instant / 86400, rest = instant % 86400;
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t day_of_era = z - era * 146097;
    int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t shifted = (5 * day_of_year + 2) / 153;
    int64_t day = day_of_year - (153 * shifted + 2) / 5 + 1;
    int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    snprintf(out, 48, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
             static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
             static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
}

bool lower_instant(nrc_policy_ctx *ctx, nrc_policy_str rule_name, const char *attribute, const nrc_policy_pos &pos,
                   const char *text, uint64_t *out) {
    if (ctx->failed || nrc_diag_has_error(ctx->diag) || (ctx->diag && ctx->diag->code)) return false;
    *out = 0;
    if (!text || !*text) return true;
    if (parse_instant(text, out)) return true;
    *out = 0;
    nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", pos.file, nrc_policy_position(pos),
                   "policy %s %s %s must be an RFC 3339 UTC instant such as \"2026-09-03T18:00:00Z\"",
                   nrc_policy_quote(ctx, rule_name), attribute, nrc_policy_quote(ctx, nrc_policy_bytes(text)));
    return false;
}
