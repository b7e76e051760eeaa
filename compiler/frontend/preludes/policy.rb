# The forms a policy source declares with: rules, rule chains, maps, shapers,
# classifiers and scores, and in a policy compilation also customer apps and
# relabels. Each top-level form leaves one object in Nrc.@records; the policy
# collectors read what these objects hold, and the compiled-policy back end judges
# the values. The install sets Nrc.@policy_mode before this file runs.

module Nrc
  def self.policy_mode?
    @policy_mode == true
  end

  # The version the calling source itself declared, as text ("1.3"), or nil. Keyed
  # by the source's own file so that the answer never depends on which source ran
  # before it.
  def self.source_language
    @languages[Nrc.__location[0]]
  end

  def self.retired_classifier
    Nrc.fail("E_DECL", "classifier was renamed to flow_sig_lookup in norruby 1.1")
  end

  # The field path text of a field expression, else nil.
  def self.field_path(x)
    Expr === x && Nrc.expr_kind(x) == :field ? Nrc.expr_value(x) : nil
  end

  # Base of the policy forms. A policy property may be given once only, and the
  # place each one was written is kept for the back end's messages.
  class PolicyContext < Context
    def initialize(name, properties = {})
      # Before the core constructor: properties given on the declaration line are
      # set through the setters below, which record their positions.
      @positions = {}
      super
    end

    def self.attributes(*names)
      names.each do |n|
        key = n.to_sym
        define_method(key) do |*args|
          Nrc.bare_field(key) if args.empty? && Nrc.field?(key.to_s)
          Nrc.fail("E_DECL", "#{key} requires one value") unless args.size == 1
          Nrc.fail("E_DECL", "#{key} cannot be nil") if args[0].nil?
          keep(key, args[0])
        end
      end
    end

    # A policy form written inside another one's block is an unknown property of
    # the enclosing form, never a second declaration.
    %i[policy policy_chain map shaper classifier score].each do |n|
      define_method(n) { |*args, &block| method_missing(n, *args, &block) }
    end

    private

    def keep(key, value)
      unique(key, value)
      @positions[key] = Nrc.__location
      value
    end
  end

  class Policy < PolicyContext
    FORM = "policy"
    SCHEDULE_KEYS = %i[days start end utc_offset]

    attributes :position, :note, :starts_at, :expires_at, :enabled, :all_traffic

    def action(*args, **options)
      Nrc.fail("E_DECL", "action requires one value") unless args.size == 1
      Nrc.fail("E_DECL", "action cannot be nil") if args[0].nil?
      keep(:action, args[0])
      @attributes[:action_options] = options unless options.empty?
      args[0]
    end

    def chain(name, **properties)
      properties.each_key do |k|
        Nrc.fail("E_DECL", "unknown chain property #{Nrc.plain(k)}") unless Symbol === k && k == :position
      end
      Nrc.fail("E_DECL", "chain cannot be nil") if name.nil?
      keep(:chain, name)
      position(properties[:position]) if properties.has_key?(:position)
      name
    end

    def where(&block)
      deferred(:where, block, true)
    end

    def schedule(**properties)
      properties.each_key do |k|
        Nrc.fail("E_DECL", "unknown schedule property #{Nrc.plain(k)}") unless Symbol === k && SCHEDULE_KEYS.include?(k)
      end
      keep(:schedule, properties)
    end
  end

  class PolicyChain < PolicyContext
    FORM = "policy_chain"
    attributes :position, :mode
  end

  class Map < PolicyContext
    FORM = "map"
    attributes :key, :file, :members, :capacity
  end

  class Shaper < PolicyContext
    FORM = "shaper"
    # Shaping settings the back end does not offer: accepted, and reported there.
    UNSUPPORTED = %i[packet_rate max_connections dscp queue class]

    attributes :up, :down, :rate, :per

    def initialize(name, properties = {})
      supported = {}
      unsupported = []
      properties.each do |k, v|
        if Symbol === k && UNSUPPORTED.include?(k)
          unsupported << k
        else
          supported[k] = v
        end
      end
      super(name, supported)
      unsupported.each { |k| self.unsupported(k) }
    end

    def unsupported(name)
      (@attributes[:unsupported] ||= []) << [name.to_s, Nrc.__location]
      nil
    end

    # `class` is a keyword, so it can only be given on the shaper line.
    %i[packet_rate max_connections dscp queue].each do |n|
      define_method(n) { |*args, &block| unsupported(n) }
    end
  end

  # A value of a classifier: its name and the condition that selects it.
  class ClassifierValue < Context
    FORM = "value"

    def where(&block)
      deferred(:where, block, true)
    end
  end

  class PolicyClassifier < PolicyContext
    FORM = "classifier"
    attributes :mode

    def value(*args, &block)
      Nrc.fail("E_DECL", "value requires one name") unless args.size == 1
      name = args[0]
      Nrc.fail("E_DECL", "value names must be strings or symbols") unless String === name || Symbol === name
      Nrc.fail("E_DECL", "value #{name} requires a block") unless block
      value = ClassifierValue.new(name.to_s)
      value.instance_eval(&block)
      where = value.attributes[:where]
      Nrc.fail("E_DECL", "value #{name} requires where") unless where
      (@attributes[:values] ||= []) << [name.to_s, value.location, where]
      nil
    end

    # In a signature compilation `classifier` is the retired name of
    # flow_sig_lookup: whatever its block declares, the source is told so. Plain
    # methods calling super: this mruby sends a super written in a block given to
    # Module.new to the wrong method.
    module Retired
      def mode(*args)
        Nrc.retired_classifier unless Nrc.policy_mode?
        super
      end

      def value(*args, &block)
        Nrc.retired_classifier unless Nrc.policy_mode?
        super
      end

      def method_missing(name, *args, &block)
        Nrc.retired_classifier unless Nrc.policy_mode?
        super
      end
    end
    prepend Retired
  end

  # Score and term properties never fail: each keeps [value, argument count,
  # location], the value converted when exactly one argument was given, so the back
  # end can word what was wrong. A property given again is listed as repeated and
  # the first value kept.
  module ScoreRecord
    def record(name, args, &convert)
      location = Nrc.__location
      if @attributes.has_key?(name)
        (@attributes[:repeated] ||= []) << [name.to_s, location]
      else
        value = args.size == 1 ? convert.call(args[0]) : nil
        @attributes[name] = [value, args.size, location]
      end
      nil
    end
  end

  # One term of a score: its condition, its measures, its weight and cap.
  class ScoreTerm < Context
    FORM = "term"
    include ScoreRecord

    def where(&block)
      deferred(:where, block, true)
    end

    def weight(*args)
      record(:weight, args) { |v| Integer === v ? v : nil }
    end

    def max(*args)
      record(:max, args) { |v| Integer === v ? v : nil }
    end

    def count(*args)
      measure("count", args.empty?, nil, nil)
    end

    def windows(*args)
      measure("windows", args.size == 1, Duration === args[0] ? args[0].seconds : nil, nil)
    end

    def distinct(*args, **options)
      valid = args.size == 1 && options.keys.all? { |k| Symbol === k && k == :limit }
      limit = nil
      if options.has_key?(:limit)
        limit = Integer === options[:limit] ? options[:limit] : false
      end
      measure("distinct", valid, Nrc.field_path(args[0]), limit)
    end

    private

    def measure(kind, valid, argument, limit)
      (@attributes[:measures] ||= []) << [kind, valid, argument, limit, Nrc.__location]
      nil
    end
  end

  class Score < PolicyContext
    FORM = "score"
    include ScoreRecord

    def title(*args)
      record(:title, args) { |v| String === v ? v : nil }
    end

    def scale(*args)
      record(:scale, args) do |v|
        if Range === v && !v.exclude_end? && Integer === v.begin && Integer === v.end
          [v.begin, v.end]
        end
      end
    end

    def window(*args)
      record(:window, args) { |v| Duration === v ? v.seconds : nil }
    end

    def per(*args)
      record(:per, args) { |v| Nrc.field_path(v) }
    end

    def capacity(*args)
      record(:capacity, args) { |v| Integer === v ? v : nil }
    end

    def eviction(*args)
      record(:eviction, args) { |v| Symbol === v || String === v ? v.to_s : nil }
    end

    # `bands 5 => 0, 4 => 10` arrives as keywords, `bands({5 => 0})` as a value.
    def bands(*values, **pairs)
      values << pairs unless pairs.empty?
      record(:bands, values) do |v|
        if Hash === v
          v.map { |rating, threshold| [Integer === rating ? rating : nil, Integer === threshold ? threshold : nil] }
        end
      end
    end

    def term(*args, &block)
      Nrc.fail("E_DECL", "term requires a name") if args.empty?
      raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 1..2)" if args.size > 2
      name, label = args
      Nrc.fail("E_DECL", "term names must be strings or symbols") unless String === name || Symbol === name
      Nrc.fail("E_DECL", "term #{name} requires a block") unless block
      term = ScoreTerm.new(name.to_s)
      (@attributes[:terms] ||= []) << [name.to_s, term.location, String === label ? label : nil, term.attributes]
      term.instance_eval(&block)
      nil
    end

    # Anything else is listed for the back end to report; only a bare field name
    # is refused here, with the hint to read it through flow.
    def method_missing(name, *args, &block)
      Nrc.bare_field(name) if args.empty? && block.nil? && Nrc.field?(name.to_s)
      (@attributes[:unknown] ||= []) << [name.to_s, Nrc.__location]
      nil
    end
  end

  class PolicyApp < PolicyContext
    FORM = "app"
    attributes :id, :slug, :category
  end

  class PolicyRelabel < Relabel
  end
end

def policy(name, &block)
  Nrc.declare(Nrc::Policy, name, {}, &block)
end

def policy_chain(name, &block)
  Nrc.declare(Nrc::PolicyChain, name, {}, &block)
end

def map(name, &block)
  version = Nrc.source_language
  unless version == "1.3" || version == "1.4"
    Nrc.fail("E605", "map requires norruby 1.3; this source declares norruby #{version || "no version"}")
  end
  Nrc.fail("E_DECL", "map names are symbols; write map :name") unless Symbol === name
  Nrc.declare(Nrc::Map, name, {}, &block)
end

def ip_set(*args, &block)
  Nrc.fail("E604", "ip_set was removed; declare map :name do key :ip; members [...] end and read map(:name).has?(flow.src_ip)")
end

def mac_set(*args, &block)
  Nrc.fail("E604", "mac_set was removed; declare map :name do key :mac; members [...] end and read map(:name).has?(flow.subscriber_id)")
end

def shaper(name, **keywords, &block)
  Nrc.declare(Nrc::Shaper, name, keywords, &block)
end

def classifier(name, &block)
  Nrc.declare(Nrc::PolicyClassifier, name, {}, &block)
end

def score(name, &block)
  Nrc.declare(Nrc::Score, name, {}, &block)
end

# In a signature compilation these keep their signature meaning.
if Nrc.policy_mode?
  def app(name, &block)
    Nrc.declare(Nrc::PolicyApp, name, {}, &block)
  end

  def flow_relabel(name, &block)
    Nrc.declare(Nrc::PolicyRelabel, name, {}, &block)
  end
end
