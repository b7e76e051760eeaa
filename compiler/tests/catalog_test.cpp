// The field catalogue on real files: the built-in default, schema roots with
// sidecars written by sha256sum, catalogue documents, merges and validation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kTestsDir = NRC_TEST_SOURCE_DIR;

std::string text(const nrc_catalog *c, const char *t) { return std::string(t ? t : "", nrc_catalog_string_length(c, t)); }

// A private directory removed at the end of the test.
struct TempDir {
    nvtest::temp_dir dir;
    fs::path path{dir.path()};
    std::string write(const std::string &rel, const std::string &bytes) const {
        fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // The sidecar sha256sum writes, in the generated form.
    void sidecar(const std::string &rel) const {
        fs::path p = path / rel;
        std::string cmd = "cd '" + p.parent_path().string() + "' && printf 'sha256:%s  %s\\n' \"$(sha256sum '" +
                          p.filename().string() + "' | cut -c1-64)\" '" + p.filename().string() + "' > '" +
                          p.stem().string() + ".sha256'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string str() const { return path.string(); }
};

std::string schema(const std::string &producer, const std::string &fields, const std::string &extra = "") {
    return "{\"producer_id\": \"" + producer + "\"" + extra + ", \"fields\": [" + fields + "]}";
}
std::string field(const std::string &name, const std::string &type = "string", const std::string &extra = "") {
    return "{\"canonical_name\": \"" + name + "\", \"type\": \"" + type + "\"" + extra + "}";
}

struct Loaded {
    nrc_loaded_catalog *loaded = nullptr;
    std::string error;
    std::string code;
    Loaded() = default;
    Loaded(const Loaded &) = delete;
    ~Loaded() { nrc_catalog_clear(loaded); }
    const nrc_catalog *catalog() const { return nrc_catalog_loaded_catalog(loaded); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < catalog()->field_count; ++i) out.push_back(text(catalog(), catalog()->fields[i].name));
        return out;
    }
};

template <typename Load>
void run(Loaded &l, Load load) {
    nrc_diag diag{};
    if (!load(&l.loaded, &diag)) {
        l.error = diag.message ? std::string(diag.message, diag.message_len) : "";
        l.code = diag.code ? diag.code : "";
    }
    nrc_diag_clear(&diag);
}

void load_roots(Loaded &l, const std::vector<std::string> &roots) {
    std::vector<const char *> ptrs;
    for (const std::string &r : roots) ptrs.push_back(r.c_str());
    run(l, [&](nrc_loaded_catalog **out, nrc_diag *d) {
        return nrc_catalog_load_schema_roots(ptrs.data(), ptrs.size(), out, d);
    });
}

void load_path(Loaded &l, const std::string &path) {
    run(l, [&](nrc_loaded_catalog **out, nrc_diag *d) { return nrc_catalog_load(path.c_str(), out, d); });
}

TEST(Catalog, DefaultCatalogue) {
    Loaded l;
    run(l, [](nrc_loaded_catalog **out, nrc_diag *d) { return nrc_catalog_load_default(out, d); });
    ASSERT_EQ(l.error, "");
    const nrc_catalog *c = l.catalog();
    ASSERT_EQ(c->field_count, 18u);
    ASSERT_EQ(c->producer_count, 2u);
    EXPECT_EQ(text(c, c->producers[0].id), "norvane.engine");
    EXPECT_EQ(c->producers[0].field_count, 17u);
    EXPECT_EQ(nrc_catalog_resolve(c, "flow.ap", 7), nullptr);
    EXPECT_EQ(nrc_catalog_resolve(c, "flow.app ", 9), nullptr);
    const nrc_catalog_field *app = nrc_catalog_resolve(c, "flow.app", 8);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->id, 0xcbb0da60u);
    EXPECT_EQ(text(c, app->type), "string");
    std::vector<std::string> ops;
    for (uint64_t i = 0; i < app->op_count; ++i) ops.push_back(text(c, app->ops[i]));
    EXPECT_EQ(ops, (std::vector<std::string>{"!=", "==", "contains", "domain", "endswith", "in", "startswith"}));
    const nrc_catalog_field *dst = nrc_catalog_resolve(c, "flow.dst_ip", 11);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(text(c, dst->type), "ip");
    ASSERT_EQ(dst->producer_count, 1u);
    EXPECT_EQ(text(c, dst->producers[0].id), "norvane.engine");
    uint64_t chunks = 0, source_len = 0;
    nrc_catalog_loaded_chunks(l.loaded, &chunks);
    const char *source = nrc_catalog_loaded_source(l.loaded, &source_len);
    EXPECT_EQ(chunks, 2u);
    std::ifstream engine(kTestsDir + "/../catalog/generated/engine/fields.schema.json");
    std::stringstream e;
    e << engine.rdbuf();
    EXPECT_EQ(std::string(source, source_len).substr(0, e.str().size() + 1), e.str() + "\n");
}

// The committed documents checked by independent code: python3's json parses them,
// each id is the name's FNV-1a, the sidecar is hashlib's SHA-256 of the bytes, and
// the fingerprint recomputed from the canonical text is the one written.
TEST(Catalog, GeneratedDocumentsAgreeWithPython) {
    const std::string script =
        "import hashlib,json,os,sys\n"
        "root=sys.argv[1]\n"
        "def fnv(s):\n"
        "  h=0x811C9DC5\n"
        "  for b in s.encode(): h=((h^b)*0x01000193)&0xFFFFFFFF\n"
        "  return h\n"
        "def canon(v): return json.dumps(v,separators=(',',':'),ensure_ascii=False).replace('<','\\\\u003c')"
        ".replace('>','\\\\u003e').replace('&','\\\\u0026')\n"
        "for p in ('engine','subscriber'):\n"
        "  raw=open(os.path.join(root,p,'fields.schema.json'),'rb').read()\n"
        "  doc=json.loads(raw)\n"
        "  side=open(os.path.join(root,p,'fields.schema.sha256')).read()\n"
        "  assert side=='sha256:%s  fields.schema.json\\n'%hashlib.sha256(raw).hexdigest(), p\n"
        "  for f in doc['fields']: assert int(f['id'],16)==fnv(f['canonical_name']), f\n"
        "  es=[{'name':f['canonical_name'],'id':fnv(f['canonical_name']),'type':f['type'],'storage':f['storage']}"
        " for f in sorted(doc['fields'],key=lambda f:f['canonical_name'].encode())]\n"
        "  t=canon({'producer_id':doc['producer_id'],'schema_version':doc['schema_version'],'fields':es})\n"
        "  assert hashlib.sha256(t.encode()).hexdigest()[:16]==doc['fingerprint'], p\n"
        "print('ok')\n";
    TempDir d;
    std::string path = d.write("check.py", script);
    std::string cmd = "python3 " + path + " " + kTestsDir + "/../catalog/generated";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    EXPECT_EQ(pclose(f), 0);
    EXPECT_EQ(std::string(buf, n), "ok\n");
}

TEST(Catalog, TextsAndIds) {
    EXPECT_EQ(nrc_catalog_field_id("flow.app", 8), 0xcbb0da60u);
    EXPECT_EQ(nrc_catalog_field_id("", 0), 0x811c9dc5u);
    nrc_catalog c{};
    nrc_ir arena{};
    const char *t = nrc_catalog_copy_text(&c, &arena, "a\0b", 3, nullptr);
    EXPECT_EQ(nrc_catalog_string_length(&c, t), 3u);
    EXPECT_EQ(nrc_catalog_string_length(nullptr, t), 1u);
    const char *empty = nrc_catalog_copy_text(&c, &arena, nullptr, 0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(nrc_catalog_string_length(&c, empty), 0u);
    nrc_diag diag{};
    EXPECT_EQ(nrc_catalog_copy_text(&c, &arena, nullptr, 2, &diag), nullptr);
    EXPECT_STREQ(diag.message, "invalid catalog text");
    nrc_diag_clear(&diag);
    nrc_ir_clear(&arena);
    nrc_catalog_clear(nullptr);
}

TEST(Catalog, SchemaRootsWalk) {
    TempDir d;
    std::string a = schema("p", field("flow.a"), ", \"fingerprint\": \"f\"");
    d.write("a/fields.schema.json", a);
    d.write("b/x_fields.schema.json", schema("p", field("flow.b"), ", \"fingerprint\": \"f\""));
    d.write(".hidden/fields.schema.json", schema("q", field("flow.hidden")));
    d.write("build/fields.schema.json", schema("q", field("flow.build")));
    d.write("notes.json", "not json");
    d.write("c/y.fields.schema.json", a);  // the same document again: loaded once
    fs::create_directory_symlink(d.path / "a", d.path / "link_dir");
    Loaded l;
    load_roots(l, {d.str(), d.str() + "/./"});
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.names(), (std::vector<std::string>{"flow.a", "flow.b"}));
    uint64_t chunks = 0;
    nrc_catalog_loaded_chunks(l.loaded, &chunks);
    EXPECT_EQ(chunks, 2u);

    TempDir empty;
    Loaded none;
    load_roots(none, {empty.str()});
    EXPECT_EQ(none.error, "");
    EXPECT_EQ(none.catalog()->field_count, 0u);

    TempDir linked;
    fs::create_symlink(d.path / "a/fields.schema.json", linked.path / "fields.schema.json");
    Loaded through;
    load_roots(through, {linked.str()});
    EXPECT_EQ(through.names(), (std::vector<std::string>{"flow.a"}));
}

TEST(Catalog, NonRegularSchemaFilesAreRefused) {
    TempDir d;
    std::string fifo = d.str() + "/fields.schema.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Loaded l;
    load_roots(l, {d.str()});
    EXPECT_EQ(l.error, "read " + fifo + ": not a regular file");
    EXPECT_EQ(l.code, "E_INPUT_IO");

    // A file the user names is read as given, so a pipe works.
    std::thread writer([&] { std::ofstream(fifo) << schema("p", field("flow.piped")); });
    Loaded piped;
    load_path(piped, fifo);
    writer.join();
    EXPECT_EQ(piped.error, "");
    EXPECT_EQ(piped.names(), (std::vector<std::string>{"flow.piped"}));

    TempDir z;
    fs::create_symlink("/dev/zero", z.path / "fields.schema.json");
    Loaded zero;
    load_roots(zero, {z.str()});
    EXPECT_EQ(zero.error, "read " + z.str() + "/fields.schema.json: not a regular file");

    TempDir s;
    s.write("fields.schema.json", schema("p", field("flow.a")));
    fs::create_symlink("/dev/zero", s.path / "fields.schema.sha256");
    Loaded sidecar;
    load_roots(sidecar, {s.str()});
    EXPECT_EQ(sidecar.error, s.str() + "/fields.schema.sha256: read " + s.str() + "/fields.schema.sha256: not a regular file");
}

TEST(Catalog, Sidecars) {
    const std::string doc = schema("p", field("flow.a"));
    struct Case {
        std::string sidecar;  // "" writes the one sha256sum makes
        std::string error;
    };
    std::string digest;
    {
        TempDir d;
        d.write("fields.schema.json", doc);
        d.sidecar("fields.schema.json");
        std::ifstream in(d.path / "fields.schema.sha256");
        std::getline(in, digest);
        digest = digest.substr(7, 64);
    }
    std::string upper = digest;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {"", ""},
        {"sha256:" + digest + "\n", ""},
        {upper + "\xe3\x80\x80" + "fields.schema.json", ""},
        {" \n\t", "S: empty checksum sidecar"},
        {"SHA256:" + digest, "S: invalid sha256 digest \"SHA256:" + digest + "\""},
        {"sha256:" + digest + "  other.json\n", "S: checksum names \"other.json\", want \"fields.schema.json\""},
        {"sha256:" + std::string(64, '0'), "S: checksum mismatch for fields.schema.json"},
    };
    for (const Case &c : cases) {
        TempDir d;
        std::string path = d.write("fields.schema.json", doc);
        if (c.sidecar.empty())
            d.sidecar("fields.schema.json");
        else
            d.write("fields.schema.sha256", c.sidecar);
        Loaded l;
        load_roots(l, {d.str()});
        std::string want = c.error;
        if (want.rfind("S:", 0) == 0) want = d.str() + "/fields.schema.sha256" + want.substr(1);
        EXPECT_EQ(l.error, want) << c.sidecar;
    }
}

TEST(Catalog, LoadErrors) {
    Loaded missing;
    load_path(missing, "/nonexistent/catalog.json");
    EXPECT_EQ(missing.error, "stat /nonexistent/catalog.json: no such file or directory");
    EXPECT_EQ(missing.code, "E_INPUT_IO");

    const std::vector<std::pair<std::string, std::string>> roots = {
        {"{\"fields\": [" + field("flow.a") + "]}", "missing producer_id"},
        {schema("p", field("flow.a", "string", ", \"id\": \"0x1\"")),
         "field \"flow.a\" id: explicit id 0x00000001 does not match FNV-1a canonical id 0xc05bd800"},
        {schema("p", field("flow.uxan_dnr") + "," + field("flow.pnairr_z")),
         "field id 0x69221790 collision between \"flow.uxan_dnr\" and \"flow.pnairr_z\""},
        {schema("p", field("flow.a") + "," + field("flow.a", "u32")),
         "field \"flow.a\" has conflicting types \"string\" and \"uint32\""},
        {schema("p", field("flow.a", "")), "field \"flow.a\" missing type"},
        {schema("p", field("flow.a"), ", \"schema_version\": true"),
         "producer \"p\" schema_version: unsupported value type bool"},
        {"[]", "json: cannot unmarshal array into Go value of type catalog.schemaFile"},
        {schema("p", "{\"canonical_name\": \"flow.a\", \"type\": \"string\", \"ops\": \"==\"}"),
         "json: cannot unmarshal string into Go struct field schemaField.fields.ops of type []string"},
        {schema("p", field("flow.a", "string", ", \"max_len\": 1e999")),
         "json: cannot unmarshal number 1e999 into Go struct field schemaField.fields.max_len of type float64"},
        {schema("p", field("flow.a"), ", \"producer_info\": 3"),
         "json: cannot unmarshal number into Go struct field schemaFile.producer_info of type struct { ID string "
         "\"json:\\\"id\\\"\"; SchemaVersion interface {} \"json:\\\"schema_version\\\"\"; Fingerprint string "
         "\"json:\\\"fingerprint\\\"\" }"},
        {"{\"producer_info\": {\"id\": 1}}",
         "json: cannot unmarshal number into Go struct field .producer_info.id of type string"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
    };
    for (const auto &[doc, error] : roots) {
        TempDir d;
        std::string path = d.write("fields.schema.json", doc);
        Loaded l;
        load_roots(l, {d.str()});
        bool pathless = error.rfind("field id", 0) == 0 || error.rfind("field \"flow.a\" has", 0) == 0 ||
                        error.rfind("field \"flow.a\" missing", 0) == 0 || error.rfind("producer \"p\"", 0) == 0 ||
                        error.rfind("field \"flow.a\" id", 0) == 0;
        EXPECT_EQ(l.error, pathless ? error : path + ": " + error) << doc;
    }

    TempDir d;
    d.write("a/fields.schema.json", schema("p", field("flow.a"), ", \"schema_version\": 1"));
    d.write("b/fields.schema.json", schema("p", field("flow.b"), ", \"schema_version\": 2, \"fingerprint\": \"f\""));
    Loaded identities;
    load_roots(identities, {d.str()});
    const std::string head = "producer \"p\" has conflicting schema identities 1/";
    EXPECT_EQ(identities.error.substr(0, head.size()), head);
    EXPECT_EQ(identities.error.substr(identities.error.size() - 8), " and 2/f");
}

TEST(Catalog, ValueConversions) {
    const std::vector<std::pair<std::string, uint32_t>> versions = {
        {"\"2\"", 2}, {"2.0", 2}, {"\"0x2\"", 2}, {"-1", 4294967295u}, {"1.9", 1}, {"4294967296", 0},
        {"\"0b1_0\"", 2}, {"\"010\"", 8},
    };
    for (const auto &[value, version] : versions) {
        TempDir d;
        d.write("fields.schema.json", schema("p", field("flow.a"), ", \"schema_version\": " + value));
        Loaded l;
        load_roots(l, {d.str()});
        ASSERT_EQ(l.error, "") << value;
        EXPECT_EQ(l.catalog()->producers[0].schema_version, version) << value;
    }
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"\"0xcbb0da60\"", ""},
        {"3417365088", ""},
        {"\"0xcbb0_da60\"", ""},
        {"3417365088.5", "id must fit in uint32"},
        {"\"cbb0da60\"", "strconv.ParseUint: parsing \"cbb0da60\": invalid syntax"},
        {"\"0x_\"", "strconv.ParseUint: parsing \"0x_\": invalid syntax"},
        {"\"99999999999\"", "strconv.ParseUint: parsing \"99999999999\": value out of range"},
        {"true", "unsupported id type bool"},
    };
    for (const auto &[value, error] : ids) {
        TempDir d;
        d.write("fields.schema.json", schema("p", field("flow.app", "string", ", \"id\": " + value)));
        Loaded l;
        load_roots(l, {d.str()});
        EXPECT_EQ(l.error, error.empty() ? "" : "field \"flow.app\" id: " + error) << value;
    }
}

TEST(Catalog, CatalogueDocuments) {
    TempDir d;
    const std::string doc =
        "{\"fields\": [{\"canonical_name\": \"flow.a\", \"type\": \"IPv4\", \"ops\": [\"EQ\", \"eq\", \"==\", \"\", "
        "\"Prefix\"], \"producers\": [{\"id\": \"p\", \"schema_version\": 1, \"fingerprint\": \"f\"}]}],"
        " \"producers\": [{\"id\": \"p\", \"schema_version\": 1, \"fingerprint\": \"f\", \"fields\": [1]}]}";
    Loaded l;
    load_path(l, d.write("catalog.json", doc));
    ASSERT_EQ(l.error, "");
    const nrc_catalog *c = l.catalog();
    ASSERT_EQ(c->field_count, 1u);
    EXPECT_EQ(text(c, c->fields[0].type), "ip");
    ASSERT_EQ(c->fields[0].op_count, 2u);
    EXPECT_EQ(text(c, c->fields[0].ops[0]), "==");
    EXPECT_EQ(text(c, c->fields[0].ops[1]), "startswith");

    Loaded bad;
    std::string path = d.write("bad.json", "{\"fields\": [{\"canonical_name\": \"flow.a\", \"id\": -1}]}");
    load_path(bad, path);
    EXPECT_EQ(bad.error, path + ": json: cannot unmarshal number -1 into Go struct field Field.fields.id of type uint32");

    Loaded schema_doc;
    load_path(schema_doc, d.write("one.json", schema("p", field("flow.x"))));
    EXPECT_EQ(schema_doc.names(), (std::vector<std::string>{"flow.x"}));
}

nrc_loaded_catalog *load_one(const TempDir &d, const std::string &rel, const std::string &doc) {
    nrc_loaded_catalog *out = nullptr;
    nrc_diag diag{};
    std::string root = fs::path(d.write(rel, doc)).parent_path().string();
    EXPECT_TRUE(nrc_catalog_load(root.c_str(), &out, &diag)) << (diag.message ? diag.message : "");
    nrc_diag_clear(&diag);
    return out;
}

TEST(Catalog, MergeAndValidate) {
    TempDir d;
    nrc_loaded_catalog *first = load_one(d, "1/fields.schema.json",
                                         schema("p", field("flow.a", "string", ", \"max_len\": 64"), ", \"fingerprint\": \"f1\""));
    nrc_loaded_catalog *second = load_one(d, "2/fields.schema.json",
                                          schema("p", field("flow.a", "string", ", \"max_len\": 64"),
                                                 ", \"schema_version\": 2, \"fingerprint\": \"f2\""));
    nrc_loaded_catalog *clash = load_one(d, "3/fields.schema.json",
                                         schema("q", field("flow.a", "string", ", \"max_len\": 255")));
    const nrc_catalog *both[] = {&first->catalog, nullptr, &second->catalog};
    Loaded merged;
    run(merged, [&](nrc_loaded_catalog **out, nrc_diag *dg) { return nrc_catalog_merge(both, 3, out, dg); });
    ASSERT_EQ(merged.error, "");
    const nrc_catalog *m = merged.catalog();
    ASSERT_EQ(m->producer_count, 1u);
    EXPECT_EQ(m->producers[0].schema_version, 2u);
    ASSERT_EQ(m->fields[0].producer_count, 1u);
    EXPECT_EQ(text(m, m->fields[0].producers[0].fingerprint), "f2");

    nrc_loaded_catalog *other_ops = load_one(
        d, "6/fields.schema.json",
        schema("r", field("flow.a", "string", ", \"max_len\": 64, \"ops\": [\"eq\", \"in\"]")));
    const nrc_catalog *ops[] = {&first->catalog, &other_ops->catalog};
    Loaded ops_refused;
    run(ops_refused, [&](nrc_loaded_catalog **out, nrc_diag *dg) { return nrc_catalog_merge(ops, 2, out, dg); });
    EXPECT_EQ(ops_refused.error, "field \"flow.a\" has conflicting ops [] and [==,in]");
    nrc_catalog_clear(other_ops);

    const nrc_catalog *conflict[] = {&first->catalog, &clash->catalog};
    Loaded refused;
    run(refused, [&](nrc_loaded_catalog **out, nrc_diag *dg) { return nrc_catalog_merge(conflict, 2, out, dg); });
    EXPECT_EQ(refused.error, "field \"flow.a\" has conflicting max_len 64 and 255");

    // 25 fields whose type differs from the generated ones: 20 messages and a count.
    std::string fields, generated;
    for (int i = 0; i < 25; ++i) {
        fields += (i ? "," : "") + field("flow.f" + std::to_string(i), "string");
        generated += (i ? "," : "") + field("flow.f" + std::to_string(i), "uint8");
    }
    nrc_loaded_catalog *mine = load_one(d, "4/fields.schema.json", schema("g", fields, ", \"fingerprint\": \"x\""));
    nrc_loaded_catalog *gen = load_one(d, "5/fields.schema.json", schema("g", generated, ", \"fingerprint\": \"x\""));
    nrc_ir arena{};
    nrc_catalog_chunk *messages = nullptr;
    size_t count = 0;
    ASSERT_TRUE(nrc_catalog_validate(&mine->catalog, &gen->catalog, &arena, &messages, &count, nullptr));
    ASSERT_EQ(count, 21u);
    EXPECT_EQ(std::string(messages[0].bytes, messages[0].length), "flow.f0: type \"string\" != generated \"uint8\"");
    EXPECT_EQ(std::string(messages[20].bytes, messages[20].length), "... 5 more");
    ASSERT_TRUE(nrc_catalog_validate(&first->catalog, &gen->catalog, &arena, &messages, &count, nullptr));
    EXPECT_EQ(count, 0u);
    nrc_ir_clear(&arena);
    for (nrc_loaded_catalog *c : {first, second, clash, mine, gen}) nrc_catalog_clear(c);
}

TEST(Catalog, InstalledRoots) {
    TempDir d;
    d.write("share/norvane/fields/engine/fields.schema.json", schema("p", field("flow.a")));
    nrc_ir arena{};
    const char **roots = nullptr;
    size_t count = 0;
    ASSERT_TRUE(nrc_catalog_installed_schema_roots((d.str() + "/bin/nrc").c_str(), &arena, &roots, &count, nullptr));
    ASSERT_GE(count, 1u);
    EXPECT_EQ(std::string(roots[0]), d.str() + "/share/norvane/fields");
    ASSERT_TRUE(nrc_catalog_installed_schema_roots(nullptr, &arena, &roots, &count, nullptr));
    EXPECT_EQ(count, 0u);
    nrc_ir_clear(&arena);
}

}  // namespace
