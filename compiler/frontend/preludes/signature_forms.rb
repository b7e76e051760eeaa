# The forms a signature source declares with: one class per form, its properties,
# and the checks made while the source runs. Each top-level method leaves one
# declaration object in Nrc.@records; checks that need other declarations or the
# field catalogue happen after all sources ran.

module Nrc
  # Properties that remember where they were written, for messages about them later.
  module Positions
    private

    def keep_position(name)
      (@positions ||= {})[name] = Nrc.__location
    end
  end

  # A form's own refusals, looked up before the core's renamed and unknown
  # properties. REFUSALS maps a property name to a message tail, which follows
  # "<FORM> <inspected name> cannot declare ". Each form's `refuse` names its codes
  # as literals, so that no table a source could reach decides a code.
  module Refusals
    def method_missing(name, *args, &block)
      Nrc.bare_field(name) if args.empty? && block.nil? && Nrc.field?(name.to_s)
      tail = self.class::REFUSALS[name]
      refuse(name, "#{self.class::FORM} #{@name.inspect} cannot declare #{tail}") if tail
      super(name, *args, &block)
    end
  end

  # Names an effect may not declare: they belong to signatures.
  EFFECT_REFUSED = %i[app refines replaces except priority transport direction match_buffer
                      packet_budget budget probes matches sequence accept_as set_app]

  # Without a tail each name is refused as a property (shown as :name); with one,
  # as an action (shown bare, followed by the tail).
  def self.refusal_table(names, tail = nil, table = {})
    names.each do |n|
      table[n] = tail ? "#{n}#{tail}" : "property #{n.inspect}"
    end
    table
  end

  # A user value named in a message: its plain text when it has one. Other values
  # show as "...": their default text may need what the sandbox took away, or may
  # refuse conversion outright.
  def self.plain(x)
    case x
    when String, Symbol, Integer, Float, TrueClass, FalseClass, NilClass then x.to_s
    else "..."
    end
  end

  def self.check_app_name(args)
    unless args.size == 1 && String === args[0]
      Nrc.fail("E_DECL", "app references must be names, never numeric IDs")
    end
    args[0]
  end

  class App < Context
    FORM = "app"
    attributes :id, :slug, :category, :vendor, :country, :metadata
  end

  class Category < Context
    FORM = "category"
    attributes :name, :description, :icon

    # A nested category hangs under its parent; it is not a declaration of its own.
    def category(name, **keywords, &block)
      unless name.is_a?(String) || name.is_a?(Symbol)
        Nrc.fail("E_DECL", "declaration names must be strings or symbols")
      end
      child = Category.new(name.to_s, keywords)
      (@attributes[:children] ||= []) << child
      child.instance_eval(&block) if block
      child
    end
  end

  class Vendor < Context
    FORM = "vendor"
    attributes :icon
  end

  class Classifier < Context
    FORM = "flow_sig_lookup"
    attributes :input

    def match(value, order: nil)
      Nrc.fail("E_DECL", "match cannot be nil") if value.nil?
      unique(:match, value)
      @attributes[:order] = order unless order.nil?
      value
    end

    def default_replaces(value)
      unique(:default_replaces, value)
    end

    def default_except(value)
      unique(:default_except, value)
    end

    def entries(&block)
      Nrc.fail("E_DECL", "entries requires a block") unless block
      instance_eval(&block)
      nil
    end

    def host(pattern, app:, match: :suffix, **options)
      Nrc.check_app_name([app])
      options.each_key do |key|
        unless key == :replaces || key == :except
          Nrc.fail("E_DECL", "unknown flow_sig_lookup row property #{Nrc.plain(key)}")
        end
      end
      (@attributes[:entries] ||= []) << [pattern, app, match, options, Nrc.__location]
      nil
    end
  end

  class Probe < Context
    FORM = "probe"
    attributes :kind, :source, :flow_sig_lookups, :transport, :direction, :packet_budget

    # A later step replaces an earlier one.
    def step(&block)
      deferred(:step, block)
    end
  end

  class Signature < Context
    FORM = "flow_sig"
    include Mutations
    attributes :priority, :transport, :direction, :match_buffer, :packet_budget, :probes

    BUDGET_KEYS = %i[packets payload_bytes captures]

    def app(*args)
      Nrc.bare_field(:app) if args.empty? && Nrc.field?("app")
      @attributes[:app] = Nrc.check_app_name(args)
    end

    def replaces(value)
      unique(:replaces, value)
    end

    def except(value)
      unique(:except, value)
    end

    def budget(hash)
      hash.each_key do |key|
        Nrc.fail("E_DECL", "unknown budget property #{Nrc.plain(key)}") unless BUDGET_KEYS.include?(key)
      end
      @attributes[:budget] = hash
      @attributes[:packet_budget] = hash[:packets] if hash.has_key?(:packets)
      hash
    end

    def where(&block)
      deferred(:where, block, true)
    end

    def sequence(&block)
      deferred(:sequence, block)
    end

    def matches(&block)
      deferred(:matches, block)
    end

    def accept_as(value)
      unique(:accept_as, value)
    end
  end

  class Effect < Context
    FORM = "flow_effect"
    include Mutations
    include Refusals
    REFUSALS = Nrc.refusal_table(EFFECT_REFUSED)

    def refuse(_name, message)
      Nrc.fail("E540", message)
    end

    def where(&block)
      deferred(:where, block, true)
    end
  end

  # Not an Effect subclass: the collector tells the two apart by class.
  class Tally < Context
    FORM = "flow_tally"
    include Increments
    include Refusals
    REFUSALS = Nrc.refusal_table(%i[kv_set kv_set_if_absent kv_delete],
                                 "; a tally only increments with kv_incr",
                                 Nrc.refusal_table(EFFECT_REFUSED))

    def refuse(_name, message)
      Nrc.fail("E537_tally_shape", message)
    end

    def where(&block)
      deferred(:where, block, true)
    end
  end

  class Relabel < Context
    FORM = "flow_relabel"
    include Positions
    include Refusals
    KV_ACTIONS = %i[kv_set kv_set_if_absent kv_delete kv_incr]
    REFUSALS = Nrc.refusal_table(KV_ACTIONS,
                                 "; use a flow_effect",
                                 Nrc.refusal_table(%i[app refines replaces except transport direction
                                                      match_buffer packet_budget budget probes matches
                                                      sequence accept_as]))
    attributes :priority

    def refuse(name, message)
      if KV_ACTIONS.include?(name)
        Nrc.fail("E555_relabel_kv_action_not_allowed", message)
      else
        Nrc.fail("E550", message)
      end
    end

    def where(&block)
      deferred(:where, block, true)
    end

    def replaces_dns(value)
      Nrc.fail("E_DECL", "replaces_dns cannot be nil") if value.nil?
      unique(:replaces_dns, value)
      keep_position(:replaces_dns)
      value
    end

    def set_app(*args)
      @attributes[:set_app] = Nrc.check_app_name(args)
      @attributes[:set_app_count] = (@attributes[:set_app_count] || 0) + 1
      keep_position(:set_app)
      args[0]
    end
  end

  # What tables and counters share: the key schema and who may write and read.
  module KVAccess
    include Positions

    def key(value)
      @attributes[:key] = value
    end

    def writers(*names)
      keep_position(:writers)
      @attributes[:writers] = names.flatten
    end

    def readers(*names)
      keep_position(:readers)
      @attributes[:readers] = names.flatten
    end
  end

  class KVTable < Context
    FORM = "kv_table"
    include KVAccess
    attributes :value, :capacity, :eviction

    def ttl(duration, refresh: nil)
      @attributes[:ttl] = duration
      @attributes[:refresh] = refresh unless refresh.nil?
      duration
    end
  end

  # Not a KVTable subclass: the collector tells the two apart by class.
  class KVCounter < Context
    FORM = "kv_counter"
    include KVAccess
    include Refusals
    REFUSALS = {
      value: "value; its value is the windowed count",
      ttl: "ttl; a key expires one window after its last increment",
    }
    WIDTHS = { u8: "uint8", u16: "uint16", u32: "uint32" }
    attributes :capacity, :eviction

    def window(*args)
      unless args.size == 1 && Duration === args[0]
        counter_invalid("window requires one duration such as 60.seconds")
      end
      @attributes[:window] = args[0]
    end

    def buckets(*args)
      counter_invalid("buckets requires one integer") unless args.size == 1 && Integer === args[0]
      @attributes[:buckets] = args[0]
    end

    # Only a Symbol is looked up: other values may not be usable as a Hash key here.
    def width(*args)
      width = WIDTHS[args[0]] if args.size == 1 && Symbol === args[0]
      counter_invalid("width must be :u8, :u16 or :u32") unless width
      @attributes[:width] = width
    end

    private

    def counter_invalid(tail)
      Nrc.fail("E533_kv_counter_invalid", "kv_counter #{@name.inspect} #{tail}")
    end

    def refuse(_name, message)
      Nrc.fail("E533_kv_counter_invalid", message)
    end
  end

  class Split < Context
    FORM = "split"
    include Positions
    attributes :id, :l4_proto, :match_buffer, :stage, :bucket_index, :region, :ac_min_pat_len, :unanchored

    def flow_sigs(*names)
      keep_position(:flow_sigs)
      @attributes[:flow_sigs] = names.flatten
    end

    def flow_sig_lookups(*names)
      keep_position(:flow_sig_lookups)
      @attributes[:flow_sig_lookups] = names.flatten
    end
  end

  class Bundle < Context
    FORM = "signature_bundle"
    include Positions

    def include(*names)
      keep_position(:include)
      @attributes[:include] = names.flatten
    end
  end
end

def app(name, &block)
  Nrc.declare(Nrc::App, name, {}, &block)
end

def category(name, **keywords, &block)
  Nrc.declare(Nrc::Category, name, keywords, &block)
end

def vendor(name, **keywords, &block)
  Nrc.declare(Nrc::Vendor, name, keywords, &block)
end

def flow_sig_lookup(name, &block)
  Nrc.declare(Nrc::Classifier, name, {}, &block)
end

def probe(name, &block)
  Nrc.declare(Nrc::Probe, name, {}, &block)
end

def flow_sig(name, &block)
  Nrc.declare(Nrc::Signature, name, {}, &block)
end

def flow_effect(name, &block)
  Nrc.declare(Nrc::Effect, name, {}, &block)
end

def flow_tally(name, &block)
  Nrc.declare(Nrc::Tally, name, {}, &block)
end

def flow_relabel(name, &block)
  Nrc.declare(Nrc::Relabel, name, {}, &block)
end

def kv_table(name, &block)
  Nrc.declare(Nrc::KVTable, name, {}, &block)
end

def kv_counter(name, &block)
  Nrc.declare(Nrc::KVCounter, name, {}, &block)
end

def split(name, &block)
  Nrc.declare(Nrc::Split, name, {}, &block)
end

def signature_bundle(name, &block)
  Nrc.declare(Nrc::Bundle, name, {}, &block)
end

def classifier(*args, &block)
  Nrc.fail("E_DECL", "classifier was renamed to flow_sig_lookup in norruby 1.1")
end

def flow_signature(*args, &block)
  Nrc.fail("E_DECL", "flow_signature was renamed to flow_sig in norruby 1.1")
end
