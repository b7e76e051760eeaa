# mruby build for the NorRuby compiler: the core library, the parser and code
# generator, and only the gems NorRuby needs. No gem for files, I/O, processes,
# sockets, time, random numbers, sleeping, eval or exit is built in.
MRuby::Build.new do |conf|
  conf.toolchain :gcc

  conf.cc.flags << '-fPIC'
  conf.cc.flags << '-O2'
  conf.cc.flags << '-g'
  # The host's instruction budget runs in the code-fetch hook. The define changes
  # mrb_state, so the compiler's own units are built with it too.
  conf.cc.defines << 'MRB_USE_DEBUG_HOOK'

  # An instrumented interpreter for AddressSanitizer runs of the front end.
  if ENV['NRC_MRUBY_SANITIZE'] == 'address'
    conf.cc.flags << '-fsanitize=address' << '-fno-omit-frame-pointer'
    conf.linker.flags << '-fsanitize=address'
  end

  conf.gem core: 'mruby-compiler'
  # The compiler's gem list also names `set`; this mruby has no such gem.
  %w[
    compar-ext enum-ext string-ext numeric-ext array-ext hash-ext range-ext
    proc-ext symbol-ext object-ext objectspace fiber enumerator enum-lazy
    enum-chain toplevel-ext kernel-ext class-ext catch struct
  ].each { |g| conf.gem core: "mruby-#{g}" }

  # The build-time bytecode compiler for the preludes. It is a separate program;
  # nothing of it is linked into libmruby.
  conf.gem core: 'mruby-bin-mrbc'
end
