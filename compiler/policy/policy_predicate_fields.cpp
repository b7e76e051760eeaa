#include "policy/policy_predicate_fields.h"

#include <string.h>

#include "policy/policy_build.h"

namespace {

const nrc_policy_field_info kFields[] = {
    {"app", NRC_FIELD_APP, false},
    {"base_app", NRC_FIELD_APP, true},
    {"src_ip", NRC_FIELD_IP, true},
    {"dst_ip", NRC_FIELD_IP, true},
    {"src_port", NRC_FIELD_PORT, true},
    {"dst_port", NRC_FIELD_PORT, true},
    {"proto", NRC_FIELD_PROTOCOL, true},
    {"hostname", NRC_FIELD_HOSTNAME, true},
    {"subscriber_id", NRC_FIELD_MAC, true},
    {"geo.endpoint", NRC_FIELD_TEXT, true},
    {"geo.country_iso_code", NRC_FIELD_TEXT, true},
    {"geo.continent_code", NRC_FIELD_TEXT, true},
    {"geo.as_number", NRC_FIELD_U32, true},
    {"geo.db_build", NRC_FIELD_BUILD, true},
    {"inspection.sni", NRC_FIELD_SNI, true},
    {"inspection.ja4", NRC_FIELD_JA4, true},
    {"app.vendor", NRC_FIELD_TEXT, false},
};

const char *const kChoices[] = {
    "==, in, !=, and not in",
    "==, in, !=, not in, in_cidr, and map(...).has?",
    "==, in, !=, not in, <, <=, >, and >=",
    "==, in, !=, not in, <, <=, >, and >=",
    "==, in, !=, not in, contains, startswith, and endswith",
    "==, in, !=, not in, and map(...).has?",
    "==, in, !=, and not in",
    "==, in, !=, not in, <, <=, >, and >=",
    "==, in, !=, not in, contains, endswith, and domain",
    "==, in, !=, not in, and startswith",
    "==, !=, <, <=, >, and >=",
};

#define NRC_RELABEL_FIELDS                                                                                         \
    "flow.base_app, flow.src_ip, flow.dst_ip, flow.src_port, flow.dst_port, flow.proto, flow.hostname, "           \
    "flow.subscriber_id, flow.inspection.sni, flow.inspection.ja4, flow.geo.endpoint, flow.geo.country_iso_code, " \
    "flow.geo.continent_code, flow.geo.as_number, and flow.geo.db_build"

}  // namespace

size_t nrc_policy_field_count(void) { return sizeof kFields / sizeof kFields[0]; }

const char *nrc_policy_field_name(size_t index) {
    return index < nrc_policy_field_count() ? kFields[index].name : nullptr;
}

const nrc_policy_field_info *nrc_policy_find_field(const char *name) {
    if (!name) return nullptr;
    for (const nrc_policy_field_info &f : kFields)
        if (strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

const char *nrc_policy_operator_choices(int type) {
    return type >= 0 && type <= NRC_FIELD_BUILD ? kChoices[type] : "";
}

const char *nrc_policy_context_fields(int context) {
    return context == NRC_POLICY_IN_RELABEL ? NRC_RELABEL_FIELDS : "flow.app, " NRC_RELABEL_FIELDS;
}
