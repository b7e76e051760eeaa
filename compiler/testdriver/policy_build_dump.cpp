#include "testdriver/policy_build_dump.h"

#include <string>

#include "testdriver/json_text.h"

namespace nrc::testdriver {

namespace {

const nrc_policy_live_app kVendorApps[] = {
    {1, {"Acme Video", 10}, {"acme-video", 10}, {"video", 5}},
    {2, {"DNS", 3}, {"dns", 3}, {"network", 7}},
    {3, {"Chat", 4}, {"chat", 4}, {"messaging", 9}},
    {4, {"zoom", 4}, {"zoom", 4}, {"video", 5}},
};

void str(std::string &out, nrc_policy_str s) { json_string(out, s.bytes, s.length); }

void value(std::string &out, const nrc_policy_value &v) {
    out += "{\"kind\": ";
    str(out, v.kind);
    if (v.has_text) {
        out += ", \"text\": ";
        str(out, v.text);
    }
    if (v.has_number) out += ", \"number\": " + std::to_string(v.number);
    if (v.classifier.length) {
        out += ", \"classifier\": ";
        str(out, v.classifier);
    }
    out += "}";
}

// One line per element: "name": [ ... ] or "name": [] when empty.
template <typename F>
void array(std::string &out, const char *name, uint64_t count, F element) {
    out += "    \"";
    out += name;
    out += "\": [";
    for (uint64_t i = 0; i < count; ++i) {
        out += i ? ",\n      " : "\n      ";
        element(i);
    }
    out += count ? "\n    ],\n" : "],\n";
}

void rules_json(std::string &out, const nrc_policy_model &m) {
    array(out, "rules", m.rule_count, [&](uint64_t i) {
        const nrc_policy_rule_record &r = m.rules[i];
        out += "{\"name\": ";
        str(out, r.name);
        out += ", \"chain\": " + std::to_string(r.chain_index) + ", \"position\": " + std::to_string(r.position) +
               ", \"action\": ";
        str(out, r.action);
        out += ", \"enabled\": " + std::to_string(r.enabled) + ", \"schedule\": " +
               (r.has_schedule ? std::to_string(r.schedule_index) : "null") +
               ", \"starts_at\": " + std::to_string(r.starts_at) + ", \"expires_at\": " +
               std::to_string(r.expires_at) + ", \"root\": " + std::to_string(r.condition_root) +
               ", \"shaper\": " + (r.has_shaper ? std::to_string(r.shaper_index) : "null") + "}";
    });
    array(out, "conditions", m.condition_count, [&](uint64_t i) {
        const nrc_policy_condition &c = m.conditions[i];
        out += "{\"kind\": ";
        str(out, c.kind);
        if (c.leaf) {
            out += ", \"field\": ";
            str(out, c.leaf->field);
            out += ", \"op\": ";
            str(out, c.leaf->op);
            out += ", \"values\": [";
            for (uint64_t v = 0; v < c.leaf->value_count; ++v) {
                if (v) out += ", ";
                value(out, c.leaf->values[v]);
            }
            out += "]";
        } else {
            out += ", \"children\": [";
            for (uint64_t k = 0; k < c.child_count; ++k) out += (k ? ", " : "") + std::to_string(c.children[k]);
            out += "]";
        }
        out += "}";
    });
    array(out, "schedules", m.schedule_count, [&](uint64_t i) {
        const nrc_policy_schedule_record &s = m.schedules[i];
        out += "{\"day_mask\": " + std::to_string(s.day_mask) + ", \"start\": " + std::to_string(s.start_minutes) +
               ", \"end\": " + std::to_string(s.end_minutes) + ", \"utc_offset\": " +
               std::to_string(s.utc_offset_minutes) + "}";
    });
}

}  // namespace

nrc_policy_inputs policy_test_inputs() {
    nrc_policy_inputs in{};
    in.live_app_count = sizeof kVendorApps / sizeof kVendorApps[0];
    in.live_apps = kVendorApps;
    in.ceilings = nrc_nvpc_default_limits();
    return in;
}

std::string policy_result_json(const nrc_policy_result &result, bool ok, const nrc_diag &diag) {
    const nrc_policy_model &m = result.model;
    std::string out = "{\n    \"ok\": ";
    out += ok ? "true" : "false";
    out += ", \"built\": " + std::to_string(result.built) + ",\n    \"diagnostic\": ";
    if (diag.message) {
        std::string d = std::string(diag.code ? diag.code : "") + " " + diag.message;
        json_string(out, d.data(), d.size());
    } else {
        out += "null";
    }
    out += ",\n    \"apps\": [";
    for (uint64_t i = 0; i < m.app_count; ++i) {
        const nrc_policy_app_record &a = m.apps[i];
        out += i ? ",\n      {\"id\": " : "\n      {\"id\": ";
        out += std::to_string(a.id) + ", \"name\": ";
        str(out, a.name);
        out += ", \"slug\": ";
        str(out, a.slug);
        out += ", \"category\": ";
        str(out, a.category);
        out += "}";
    }
    out += m.app_count ? "\n    ],\n    \"chains\": [" : "],\n    \"chains\": [";
    for (uint64_t i = 0; i < m.chain_count; ++i) {
        const nrc_policy_chain_record &c = m.chains[i];
        out += i ? ",\n      {\"name\": " : "\n      {\"name\": ";
        str(out, c.name);
        out += ", \"position\": " + std::to_string(c.position) + ", \"mode\": ";
        str(out, c.mode);
        out += "}";
    }
    out += m.chain_count ? "\n    ],\n" : "],\n";
    rules_json(out, m);
    out += "    \"counts\": {\"relabels\": " + std::to_string(m.relabel_count) +
           ", \"rules\": " + std::to_string(m.rule_count) + ", \"conditions\": " + std::to_string(m.condition_count) +
           ", \"sets\": " + std::to_string(m.set_count) + ", \"schedules\": " + std::to_string(m.schedule_count) +
           ", \"shapers\": " + std::to_string(m.shaper_count) +
           ", \"classifiers\": " + std::to_string(m.classifier_count) + ", \"maps\": " + std::to_string(m.map_count) +
           ", \"scores\": " + std::to_string(m.score_count) + "},\n    \"notes\": [";
    for (uint64_t i = 0; i < result.note_count; ++i) {
        const nrc_policy_note &n = result.notes[i];
        out += i ? ",\n      {\"severity\": " : "\n      {\"severity\": ";
        out += std::to_string(n.severity) + ", \"code\": ";
        json_string(out, n.code);
        out += ", \"at\": [";
        str(out, n.file);
        out += ", " + std::to_string(static_cast<uint32_t>(n.position)) + ", " +
               std::to_string(static_cast<uint32_t>(n.position >> 32)) + "],\n       \"message\": ";
        str(out, n.message);
        out += "}";
    }
    out += result.note_count ? "\n    ]\n  }" : "]\n  }";
    return out;
}

std::string policy_build_json(const nrc_policy_ir &ir) {
    nrc_policy_inputs in = policy_test_inputs();
    nrc_policy_result result{};
    nrc_diag diag{};
    bool ok = nrc_policy_build(&ir, &in, &result, &diag);
    std::string out = policy_result_json(result, ok, diag);
    nrc_policy_result_clear(&result);
    nrc_diag_clear(&diag);
    return out;
}

}  // namespace nrc::testdriver
