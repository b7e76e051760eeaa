#include "testdriver/record_dump.h"

#include "frontend/decl_collect.h"
#include "testdriver/json_text.h"

namespace nrc::testdriver {

std::string records_json(const nrc_ir &ir) {
    std::string out = "[";
    for (const nrc_decl *d = ir.first; d; d = d->next) {
        out += out.size() > 1 ? ",\n    " : "\n    ";
        out += "{\"kind\": " + std::to_string(d->kind) + ", \"name\": ";
        json_string(out, d->name);
        out += ", \"location\": ";
        json_string(out, d->location.file);
        out += ", \"line\": " + std::to_string(d->location.line) +
               ", \"column\": " + std::to_string(d->location.column) + "}";
    }
    return out + (out.size() > 1 ? "\n  ]" : "]");
}

}  // namespace nrc::testdriver
