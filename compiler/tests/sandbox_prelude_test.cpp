#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/proc.h>
#include <mruby/variable.h>

#include "vm_fixture.h"

namespace {

// Every failure is an ordinary Ruby error, reported at the source line that reached
// for the facility.
TEST(SandboxPrelude, RemovedFacilitiesFailAtTheSourceLine) {
    struct Case {
        std::string code;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"puts 1", "undefined method 'puts'"},
        {"print 1", "undefined method 'print'"},
        {"p 1", "undefined method 'p'"},
        {"printf('%d', 1)", "undefined method 'printf'"},
        {"rand", "undefined method 'rand'"},
        {"srand(1)", "undefined method 'srand'"},
        {"Kernel.rand", "undefined method 'rand'"},
        {"system('true')", "undefined method 'system'"},
        {"exec('true')", "undefined method 'exec'"},
        {"spawn('true')", "undefined method 'spawn'"},
        {"fork", "undefined method 'fork'"},
        {"`true`", "undefined method '`'"},
        {"require 'x'", "undefined method 'require'"},
        {"load 'x'", "undefined method 'load'"},
        {"open('/etc/passwd')", "undefined method 'open'"},
        {"gets", "undefined method 'gets'"},
        {"readlines", "undefined method 'readlines'"},
        {"sleep 1", "undefined method 'sleep'"},
        {"exit", "undefined method 'exit'"},
        {"eval('1')", "undefined method 'eval'"},
        {"Time", "uninitialized constant Time"},
        {"ENV", "uninitialized constant ENV"},
        {"File", "uninitialized constant File"},
        {"IO", "uninitialized constant IO"},
        {"Random", "uninitialized constant Random"},
        {"ObjectSpace", "uninitialized constant ObjectSpace"},
        {"Process", "uninitialized constant Process"},
        {"[1, 2, 3].shuffle", "undefined method 'shuffle'"},
        {"[1, 2, 3].shuffle!", "undefined method 'shuffle!'"},
        {"[1, 2, 3].sample", "undefined method 'sample'"},
        {"Object.new.object_id", "undefined method 'object_id'"},
        {"Object.new.hash", "undefined method 'hash'"},
        {"Object.new.__id__", "undefined method '__id__'"},
        {"Object.new.instance_eval('1')", ""},
        {"Object.class_eval('1')", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        VmFixture f;
        ASSERT_NE(f.vm, nullptr) << f.error();
        EXPECT_EQ(f.run("s.nrb", "x = 1\n" + c.code + "\n"), nullptr);
        std::string prefix = "s.nrb:2:1 E_RUBY " + c.expected;
        EXPECT_EQ(f.error().substr(0, prefix.size()), prefix) << f.error();
    }
}

TEST(SandboxPrelude, TextsNeverShowAnAddress) {
    VmFixture f;
    ASSERT_NE(f.run("t.nrb",
                    "o = Object.new\n"
                    "$obj = o.to_s + '|' + o.inspect\n"
                    "$mod = Comparable.to_s + '|' + Module.new.to_s + '|' + Class.new.inspect\n"
                    "$proc = proc { 1 }.to_s + '|' + lambda { 2 }.inspect\n"
                    "$fiber = Fiber.new { 3 }.to_s\n"
                    "class Thing; end\n"
                    "$thing = Thing.new.inspect + '|' + Thing.to_s\n"
                    "$sorted = [3, 1, 2].sort.join(',')\n"),
              nullptr)
        << f.error();
    EXPECT_EQ(f.global("$obj"), "#<Object>|#<Object>");
    EXPECT_EQ(f.global("$mod"), "Comparable|#<Module>|#<Class>");
    EXPECT_EQ(f.global("$proc"), "#<Proc>|#<Proc>");
    EXPECT_EQ(f.global("$fiber"), "#<Fiber>");
    EXPECT_EQ(f.global("$thing"), "#<Thing>|Thing");
    EXPECT_EQ(f.global("$sorted"), "1,2,3");
}

// What a source can still reach: the constants of Object and the methods of Kernel
// (instance and module functions), Object and BasicObject, read straight from the
// interpreter's tables. None may name a file, process, socket, time, random, sleep,
// eval or exit facility.
int collect_constant(mrb_state *mrb, mrb_sym sym, mrb_value, void *data) {
    const char *name = mrb_sym_name(mrb, sym);
    if (name && name[0] >= 'A' && name[0] <= 'Z') static_cast<std::set<std::string> *>(data)->insert(name);
    return 0;
}

int collect_method(mrb_state *mrb, mrb_sym sym, mrb_method_t m, void *data) {
    if (!MRB_METHOD_UNDEF_P(m)) static_cast<std::set<std::string> *>(data)->insert(mrb_sym_name(mrb, sym));
    return 0;
}

TEST(SandboxPrelude, NothingLeftReachesTheMachine) {
    VmFixture f;
    ASSERT_NE(f.vm, nullptr) << f.error();
    mrb_state *mrb = nrc_vm_state(f.vm);

    std::set<std::string> constants, methods;
    mrb_iv_foreach(mrb, mrb_obj_value(mrb->object_class), collect_constant, &constants);
    RClass *kernel = mrb->kernel_module;
    RClass *kernel_singleton = mrb_class_ptr(mrb_singleton_class(mrb, mrb_obj_value(kernel)));
    for (RClass *c : {kernel, kernel_singleton, mrb->object_class, mrb_class_get(mrb, "BasicObject")})
        mrb_mt_foreach(mrb, c, collect_method, &methods);
    ASSERT_TRUE(constants.count("Kernel") && constants.count("Comparable")) << "the listing itself works";
    ASSERT_TRUE(methods.count("raise") && methods.count("instance_eval")) << "the listing itself works";

    const std::set<std::string> forbidden_constants = {
        "File", "IO", "Dir", "FileTest", "Process", "Signal", "Socket", "BasicSocket", "TCPSocket",
        "TCPServer", "UDPSocket", "UNIXSocket", "UNIXServer", "Addrinfo", "IPSocket", "Time",
        "Random", "ENV", "ObjectSpace", "Binding", "ARGV", "STDIN",
        "STDOUT", "STDERR", "DATA"};
    const std::set<std::string> forbidden_methods = {
        "open", "system", "exec", "spawn", "fork", "`", "load", "require", "require_relative",
        "print", "puts", "printf", "putc", "p", "pp", "gets", "readline", "readlines", "select",
        "syscall", "trap", "rand", "srand", "sleep", "usleep", "eval", "binding", "exit", "exit!",
        "abort", "at_exit", "object_id", "__id__", "hash"};
    for (const std::string &c : constants) EXPECT_EQ(forbidden_constants.count(c), 0u) << "constant " << c;
    for (const std::string &m : methods) EXPECT_EQ(forbidden_methods.count(m), 0u) << "method " << m;
}

}  // namespace
