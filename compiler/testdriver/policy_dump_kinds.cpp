// JSON of the bodies of maps, apps, relabels, shapers, classifiers and scores: every
// field in the order the body declares it, so a golden file shows the whole body.
#include <string>

#include "testdriver/json_text.h"
#include "testdriver/policy_dump.h"

namespace nrc::testdriver {

namespace {

// Writes one object: field() adds `"name": ` after the right separator.
class object_writer {
public:
    object_writer(std::string &out, const char *separator) : out_(out), separator_(separator) {
        out_ += '{';
    }
    ~object_writer() { out_ += '}'; }
    object_writer(const object_writer &) = delete;
    object_writer &operator=(const object_writer &) = delete;

    // A separator that breaks the line also puts the first field on a line of its own.
    std::string &field(const char *name) {
        if (!first_)
            out_ += separator_;
        else if (separator_[0] == ',' && separator_[1] == '\n')
            out_ += separator_ + 1;
        first_ = false;
        json_string(out_, name);
        out_ += ": ";
        return out_;
    }
    void text(const char *name, const char *value) { policy_text_json(field(name), value); }
    void flag(const char *name, bool value) { field(name) += value ? "true" : "false"; }
    void number(const char *name, int64_t value) { field(name) += std::to_string(value); }
    void count(const char *name, uint64_t value) { field(name) += std::to_string(value); }
    void pos(const char *name, const nrc_policy_pos &value) { policy_pos_json(field(name), value); }
    void where(const char *name, const nrc_policy_where &value) { policy_where_json(field(name), value); }
    void texts(const char *name, const char *const *values, uint64_t n) {
        policy_texts_json(field(name), values, n);
    }
    void positions(const char *name, const nrc_policy_pos *values, uint64_t n) {
        std::string &out = field(name);
        out += '[';
        for (uint64_t i = 0; i < n; ++i) {
            if (i) out += ", ";
            policy_pos_json(out, values[i]);
        }
        out += ']';
    }

private:
    std::string &out_;
    const char *separator_;
    bool first_ = true;
};

const char kBodyField[] = ",\n      ";
const char kInline[] = ", ";

void map_json(std::string &out, const nrc_policy_map &m) {
    object_writer o(out, kBodyField);
    o.text("key", m.key);
    o.text("file", m.file);
    o.count("member_count", m.member_count);
    o.texts("members", m.members, m.member_count);
    o.number("capacity", m.capacity);
    o.flag("has_key", m.has_key);
    o.flag("has_file", m.has_file);
    o.flag("has_members", m.has_members);
    o.flag("has_capacity", m.has_capacity);
    o.flag("key_invalid", m.key_invalid);
    o.flag("file_invalid", m.file_invalid);
    o.flag("members_invalid", m.members_invalid);
    o.flag("capacity_invalid", m.capacity_invalid);
    o.pos("key_pos", m.key_pos);
    o.pos("file_pos", m.file_pos);
    o.pos("members_pos", m.members_pos);
    o.pos("capacity_pos", m.capacity_pos);
}

void app_json(std::string &out, const nrc_policy_app &a) {
    object_writer o(out, kBodyField);
    o.number("id", a.id);
    o.text("slug", a.slug);
    o.text("category", a.category);
}

void relabel_json(std::string &out, const nrc_policy_relabel &l) {
    object_writer o(out, kBodyField);
    o.where("where", l.where);
    o.number("priority", l.priority);
    o.number("set_app_count", l.set_app_count);
    o.text("set_app", l.set_app);
    o.flag("replaces_dns", l.replaces_dns);
    o.pos("set_app_pos", l.set_app_pos);
}

void shaper_value_json(std::string &out, const nrc_policy_shaper_value &v) {
    object_writer o(out, kInline);
    o.pos("pos", v.pos);
    o.text("value_text", v.value_text);
    o.flag("given", v.given);
    o.flag("invalid", v.invalid);
}

void shaper_json(std::string &out, const nrc_policy_shaper &s) {
    object_writer o(out, kBodyField);
    shaper_value_json(o.field("up"), s.up);
    shaper_value_json(o.field("down"), s.down);
    shaper_value_json(o.field("rate"), s.rate);
    o.pos("per_pos", s.per_pos);
    o.flag("has_per", s.has_per);
    o.flag("per_is_list", s.per_is_list);
    o.flag("per_invalid", s.per_invalid);
    o.count("per_count", s.per_count);
    o.texts("per", s.per, s.per_count);
    o.count("unsupported_count", s.unsupported_count);
    o.texts("unsupported", s.unsupported, s.unsupported_count);
    o.positions("unsupported_pos", s.unsupported_pos, s.unsupported_count);
}

void classifier_json(std::string &out, const nrc_policy_classifier &c) {
    object_writer o(out, kBodyField);
    o.text("mode", c.mode);
    o.pos("mode_pos", c.mode_pos);
    o.flag("has_mode", c.has_mode);
    o.flag("mode_invalid", c.mode_invalid);
    o.count("value_count", c.value_count);
    std::string &list = o.field("values");
    list += '[';
    for (uint64_t i = 0; i < c.value_count; ++i) {
        list += i ? ",\n        " : "\n        ";
        object_writer v(list, kInline);
        v.text("name", c.values[i].name);
        v.pos("pos", c.values[i].pos);
        v.where("where", c.values[i].where);
    }
    list += ']';
}

void score_value_json(std::string &out, const nrc_policy_score_value &v) {
    object_writer o(out, kInline);
    o.pos("pos", v.pos);
    o.flag("given", v.given);
    o.flag("valid", v.valid);
}

void band_json(std::string &out, const nrc_policy_band &b) {
    object_writer o(out, kInline);
    o.number("rating", b.rating);
    o.number("threshold", b.threshold);
    o.flag("has_rating", b.has_rating);
    o.flag("has_threshold", b.has_threshold);
}

void measure_json(std::string &out, const nrc_policy_measure &m) {
    object_writer o(out, kInline);
    o.text("name", m.name);
    o.pos("pos", m.pos);
    o.flag("args_ok", m.args_ok);
    o.flag("has_windows", m.has_windows);
    o.flag("limit_given", m.limit_given);
    o.flag("limit_set", m.limit_set);
    o.number("windows", m.windows);
    o.number("limit", m.limit);
    o.text("distinct", m.distinct);
}

void term_json(std::string &out, const nrc_policy_term &t) {
    object_writer o(out, ",\n          ");
    o.text("name", t.name);
    o.text("label", t.label);
    o.pos("pos", t.pos);
    o.count("measure_count", t.measure_count);
    std::string &list = o.field("measures");
    list += '[';
    for (uint64_t i = 0; i < t.measure_count; ++i) {
        list += i ? ",\n            " : "\n            ";
        measure_json(list, t.measures[i]);
    }
    list += ']';
    o.where("where", t.where);
    score_value_json(o.field("weight_value"), t.weight_value);
    score_value_json(o.field("max_value"), t.max_value);
    o.number("weight", t.weight);
    o.number("max", t.max);
    o.count("repeated_count", t.repeated_count);
    o.texts("repeated", t.repeated, t.repeated_count);
    o.positions("repeated_pos", t.repeated_pos, t.repeated_count);
}

void score_json(std::string &out, const nrc_policy_score &s) {
    object_writer o(out, kBodyField);
    score_value_json(o.field("title_value"), s.title_value);
    score_value_json(o.field("scale_value"), s.scale_value);
    score_value_json(o.field("bands_value"), s.bands_value);
    score_value_json(o.field("window_value"), s.window_value);
    score_value_json(o.field("per_value"), s.per_value);
    score_value_json(o.field("capacity_value"), s.capacity_value);
    score_value_json(o.field("eviction_value"), s.eviction_value);
    o.text("title", s.title);
    o.text("per", s.per);
    o.text("eviction", s.eviction);
    o.number("scale_low", s.scale_low);
    o.number("scale_high", s.scale_high);
    o.number("window", s.window);
    o.number("capacity", s.capacity);
    o.count("band_count", s.band_count);
    std::string &bands = o.field("bands");
    bands += '[';
    for (uint64_t i = 0; i < s.band_count; ++i) {
        if (i) bands += ", ";
        band_json(bands, s.bands[i]);
    }
    bands += ']';
    o.count("term_count", s.term_count);
    std::string &terms = o.field("terms");
    terms += '[';
    for (uint64_t i = 0; i < s.term_count; ++i) {
        terms += i ? ",\n        " : "\n        ";
        term_json(terms, s.terms[i]);
    }
    terms += ']';
    o.count("repeated_count", s.repeated_count);
    o.texts("repeated", s.repeated, s.repeated_count);
    o.count("unknown_count", s.unknown_count);
    o.texts("unknown", s.unknown, s.unknown_count);
    o.positions("repeated_pos", s.repeated_pos, s.repeated_count);
    o.positions("unknown_pos", s.unknown_pos, s.unknown_count);
}

}  // namespace

void policy_body_json(std::string &out, const nrc_policy_decl &d) {
    switch (d.decl_kind) {
    case NRC_POLICY_MAP: map_json(out, d.map); break;
    case NRC_POLICY_APP: app_json(out, d.app); break;
    case NRC_POLICY_RELABEL: relabel_json(out, d.relabel); break;
    case NRC_POLICY_SHAPER: shaper_json(out, d.shaper); break;
    case NRC_POLICY_CLASSIFIER: classifier_json(out, d.classifier); break;
    case NRC_POLICY_SCORE: score_json(out, d.score); break;
    default: out += "null"; break;
    }
}

}  // namespace nrc::testdriver
