# The declaration language's core: the Nrc module that sources' declarations are
# recorded in, the base object every declaration is made from, and the version
# directive. The native collectors read what this leaves in the interpreter.

module Nrc
  class Error < StandardError
    def initialize(code, message)
      @nrc_code = code
      super(message)
    end
  end

  # Properties renamed in norruby 1.1, keyed by [form, property].
  RENAMED = {
    ["probe", :classifiers] => "flow_sig_lookups",
    ["split", :classifiers] => "flow_sig_lookups",
    ["split", :signatures] => "flow_sigs",
  }

  @records = []
  @field_paths = {}
  @languages = {}
  @language = nil

  # Nrc.fail(code, message) is native: it raises Error.new(code, message) and marks the
  # exception as a prelude's, so that only the preludes' own refusals carry a code.

  def self.record_language(v)
    @languages[Nrc.__location[0]] = v.to_s
  end

  def self.bare_field(name)
    Nrc.fail("E_DECL", "#{name} is not defined; flow fields are read through flow, write flow.#{name}")
  end

  def self.field?(path)
    @field_paths.has_key?(path)
  end

  def self.language
    @language
  end

  def self.language=(v)
    @language = v
  end

  def self.declare(klass, name, properties = {}, &block)
    unless name.is_a?(String) || name.is_a?(Symbol)
      Nrc.fail("E_DECL", "declaration names must be strings or symbols")
    end
    obj = klass.new(name.to_s, properties)
    # Recorded before its block runs: a declaration whose block fails is still listed.
    @records << obj
    obj.instance_eval(&block) if block
    obj
  end

  # Methods a source defines are also defined here, so that on the flow receiver
  # and on expressions a user method named like a field never hides the field.
  module NotAField
    def self.guard(name)
      define_method(name) { |*args, &block| Nrc.not_a_field(self, name, args, block) }
    end
  end

  class Context
    attr_reader :name, :attributes, :location

    def initialize(name, properties = {})
      @name = name
      @attributes = {}
      @location = Nrc.__location
      properties.each { |key, value| __send__(key, value) }
    end

    # One-value property setters; the last value wins.
    def self.attributes(*names)
      names.each do |n|
        key = n.to_sym
        define_method(key) do |*args|
          Nrc.bare_field(key) if args.empty? && Nrc.field?(key.to_s)
          Nrc.fail("E_DECL", "#{key} requires one value") unless args.size == 1
          Nrc.fail("E_DECL", "#{key} cannot be nil") if args[0].nil?
          @attributes[key] = args[0]
        end
      end
    end

    def unique(name, value)
      Nrc.fail("E_DECL", "#{@name} has duplicate #{name}") if @attributes.has_key?(name)
      @attributes[name] = value
    end

    # Keeps the block, unrun, with the place it was written: lowering reads its syntax.
    def deferred(name, block, once = false)
      Nrc.fail("E_DECL", "#{name} requires a block") unless block
      entry = [block, Nrc.__location]
      if once
        unique(name, entry)
      else
        @attributes[name] = entry
      end
    end

    def method_missing(name, *args, &block)
      Nrc.bare_field(name) if args.empty? && block.nil? && Nrc.field?(name.to_s)
      form = self.class::FORM
      renamed = RENAMED[[form, name]]
      Nrc.fail("E_DECL", "#{form} property #{name} was renamed to #{renamed} in norruby 1.1") if renamed
      Nrc.fail("E_DECL", "unknown #{form} property #{name}")
    end

    # A declaration written inside another one's block is an unknown property of
    # the enclosing form, never a second declaration.
    %i[app category vendor flow_sig_lookup probe flow_sig flow_effect flow_tally
       flow_relabel kv_table kv_counter split signature_bundle].each do |n|
      define_method(n) { |*args, &block| method_missing(n, *args, &block) }
    end
  end
end

def norruby(version)
  unless [1.2, 1.3, 1.4].any? { |v| v == version }
    Nrc.fail("E_VERSION", "expected norruby 1.2, 1.3 or 1.4")
  end
  Nrc.language = version
  Nrc.record_language(version)
  nil
end

class Object
  def self.method_added(name)
    Nrc::NotAField.guard(name) if self == Object
  end
end
