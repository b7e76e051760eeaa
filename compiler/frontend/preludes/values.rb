# Value objects a declaration's properties are written with: flow fields, key-value
# reads, durations, typed widths and host selectors. They record what was written;
# nothing here evaluates traffic. Comparisons and conversions outside a `where`
# block are refused, since such a block is kept as syntax and lowered instead.

module Nrc
  class Expr
    include NotAField

    def initialize(kind, value = nil)
      @kind = kind
      @value = value
    end

    %i[== != === =~ eql? equal? <=>].each do |op|
      define_method(op) do |*args|
        Nrc.fail("E_DECL", "#{Nrc.spelling(self)} #{op} ... cannot be evaluated here; comparisons belong in where")
      end
    end

    def !
      Nrc.fail("E_DECL", "!#{Nrc.spelling(self)} cannot be evaluated here; negation belongs in where")
    end

    %i[to_s to_str inspect to_sym].each do |op|
      define_method(op) do |*args|
        Nrc.fail("E_DECL", "#{Nrc.spelling(self)} cannot be converted to a string here; use it as a field operand")
      end
    end

    # A field path extended with `.` reads the longer path.
    def method_missing(name, *args, &block)
      if @kind == :field
        path = "#{@value}.#{name}"
        return Nrc.field_read(path, block) if args.empty? && Nrc.field?(path)
        Nrc.fail("E_DECL", "unknown field or operation flow.#{path}")
      end
      Nrc.fail("E_DECL", "unknown field or operation #{Nrc.spelling(self)}.#{name}")
    end
  end

  class Receiver < BasicObject
    include NotAField

    %i[== != === =~ eql? equal? <=> ! instance_eval instance_exec __send__
       to_s to_str inspect to_sym].each do |op|
      define_method(op) { |*args, &block| ::Nrc.fail("E_DECL", ::Nrc.refusal(self)) }
    end

    def nil?
      false
    end

    def is_a?(*args)
      false
    end
  end

  class FlowProxy < Receiver
    def classifier(*args, &block)
      ::Nrc.fail("E_DECL", "flow.classifier does not take arguments or a block") if block || args.size > 0
      FlowClassifierProxy.new
    end

    def app_id(*args, &block)
      ::Nrc.fail("E_DECL", "flow.app_id does not take arguments or a block") if block || args.size > 0
      Expr.new(:field, "app_id")
    end

    def method_missing(name, *args, &block)
      path = name.to_s
      return ::Nrc.field_read(path, block) if args.size == 0 && ::Nrc.field?(path)
      ::Nrc.fail("E_DECL", "unknown field flow.#{path}")
    end
  end

  class FlowClassifierProxy < Receiver
    # Slots are the classifiers' own, so any name is read.
    def method_missing(name, *args, &block)
      ::Nrc.fail("E_DECL", "unknown field flow.classifier.#{name}") if args.size > 0
      ::Nrc.field_read("classifier.#{name}", block)
    end
  end

  class Duration
    include NotAField
    attr_reader :seconds, :amount, :unit

    def initialize(amount, unit = :s)
      unless amount.is_a?(Integer) && amount >= 0
        Nrc.fail("E_DECL", "duration must be a nonnegative integer")
      end
      factor = case unit
               when :s then 1
               when :m then 60
               when :h then 3600
               else Nrc.fail("E_DECL", "unknown duration unit")
               end
      @amount = amount
      @unit = unit
      @seconds = amount * factor
    end
  end

  class Type
    include NotAField
    attr_reader :name, :width

    def initialize(name, width)
      @name = name
      @width = width
    end
  end

  class Selector
    include NotAField
    attr_reader :pattern, :glob

    def initialize(pattern, glob)
      @pattern = pattern
      @glob = glob
    end
  end

  class KVRead
    include NotAField
    attr_reader :table

    def initialize(table)
      @table = table
    end

    def [](key)
      Expr.new(:kv, [:get, @table, key, nil, nil, Nrc.__location])
    end

    def has?(key)
      Expr.new(:kv, [:has, @table, key, nil, nil, Nrc.__location])
    end

    def count(key)
      Expr.new(:kv, [:count, @table, key, nil, nil, Nrc.__location])
    end
  end

  def self.argument(x)
    case x
    when Integer, Symbol, String then x.inspect
    else "..."
    end
  end

  def self.spelling(x)
    case x
    when Expr
      case Nrc.expr_kind(x)
      when :field then "flow.#{Nrc.expr_value(x)}"
      when :winning_app then "assigned_app_id"
      else "#{Nrc.expr_kind(x)} expression"
      end
    when FlowProxy then "flow"
    when FlowClassifierProxy then "flow.classifier"
    when Duration
      "#{x.amount}.#{{ s: "seconds", m: "minutes", h: "hours" }[x.unit]}"
    when Type then "#{x.name}(#{argument(x.width)})"
    when Selector then x.pattern == "*" ? "any" : "glob(#{argument(x.pattern)})"
    when KVRead then "kv(#{argument(x.table)})"
    else x
    end
  end

  def self.refusal(receiver)
    if FlowClassifierProxy === receiver
      "flow.classifier is a receiver; write flow.classifier.<slot>"
    else
      "flow is a receiver; write flow.<field>"
    end
  end

  def self.field_read(path, block)
    Nrc.fail("E_DECL", "flow.#{path} does not take a block") if block
    Expr.new(:field, path)
  end

  # A name a source defined (or a helper's) written where a field was meant.
  def self.not_a_field(receiver, name, args, block)
    if args.empty?
      if FlowProxy === receiver
        return field_read(name.to_s, block) if field?(name.to_s)
      elsif FlowClassifierProxy === receiver
        return field_read("classifier.#{name}", block)
      elsif Expr === receiver && expr_kind(receiver) == :field
        path = "#{expr_value(receiver)}.#{name}"
        return field_read(path, block) if field?(path)
      end
    end
    Nrc.fail("E_DECL", "#{spelling(receiver)}.#{name} is not a field; flow fields are read as flow.<field>")
  end

  def self.compared(literal, op, arg)
    Nrc.fail("E_DECL", refusal(arg)) if Receiver === arg
    shown = case literal
            when Integer, Float, String, Symbol, true, false, nil then literal.inspect
            else "..."
            end
    Nrc.fail("E_DECL", "#{shown} #{op} #{spelling(arg)} cannot be evaluated here; comparisons belong in where")
  end

  # A literal on the left of a comparison with a flow value.
  COMPARISONS = %i[== != === =~ eql? equal? <=>]
  [Integer, Float, String, Symbol, TrueClass, FalseClass, NilClass, Array, Hash, Range].each do |klass|
    ops = COMPARISONS.select { |op| klass.method_defined?(op) }
    ops += %i[include? member? find_index count] if klass == Array
    mod = Module.new
    ops.each do |op|
      mod.define_method(op) do |*args, &block|
        if args.size == 1 && (Expr === args[0] || Receiver === args[0])
          Nrc.compared(self, op, args[0])
        else
          super(*args, &block)
        end
      end
    end
    const_set(:"#{klass}Comparisons", mod)
    klass.prepend(mod)
  end

  module Increments
    def kv_incr(table, key:, by: 1)
      kv_action([:incr, table, key, by, nil, Nrc.__location])
    end

    private

    def kv_action(action)
      (@attributes[:kv_actions] ||= []) << action
      nil
    end
  end

  module Mutations
    include Increments

    def kv_set(table, key:, value:, ttl: nil)
      kv_action([:set, table, key, value, ttl, Nrc.__location])
    end

    def kv_set_if_absent(table, key:, value:, ttl: nil)
      kv_action([:set_if_absent, table, key, value, ttl, Nrc.__location])
    end

    def kv_delete(table, key:)
      kv_action([:delete, table, key, nil, nil, Nrc.__location])
    end
  end

  module Helpers
    def self.method_added(name)
      NotAField.guard(name)
    end

    def glob(pattern)
      Selector.new(pattern, true)
    end

    def any
      Selector.new("*", true)
    end

    def string(width)
      Type.new(:string, width)
    end

    def bytes(width)
      Type.new(:bytes, width)
    end

    def kv(table)
      KVRead.new(table)
    end

    def flow(*args, &block)
      Nrc.fail("E_DECL", "flow does not take arguments or a block") if block || !args.empty?
      FlowProxy.new
    end

    def assigned_app_id(*args, &block)
      Nrc.fail("E_DECL", "assigned_app_id does not take arguments or a block") if block || !args.empty?
      Expr.new(:winning_app)
    end

    def app_id(*args)
      Nrc.fail("E_DECL", "app_id was renamed to assigned_app_id in norruby 1.2")
    end

    def current_app_id(*args)
      Nrc.fail("E_DECL", "current_app_id was replaced by flow.app_id in norruby 1.2")
    end

    def capture(x)
      Expr.new(:capture, x)
    end

    def payload_at(a, b)
      Expr.new(:payload, [a, b])
    end

    def seconds(x)
      unless Expr === x && Nrc.expr_kind(x) == :field
        Nrc.fail("E522", "seconds() requires an unsigned integer field")
      end
      Expr.new(:seconds, x)
    end

    def clear_sni
      Expr.new(:clear_sni, "inspection.sni")
    end
  end

  class Context
    include Helpers
  end
end

class Object
  include Nrc::Helpers
end

class Integer
  def seconds
    Nrc::Duration.new(self)
  end

  def minutes
    Nrc::Duration.new(self, :m)
  end

  def hours
    Nrc::Duration.new(self, :h)
  end
end
