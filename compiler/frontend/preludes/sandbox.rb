# First code in every interpreter: take away what would let a source observe or
# touch anything beyond its own text, so that two compilations of the same sources
# always give the same result.

%i[Time ENV File IO Random].each do |name|
  Object.__send__(:remove_const, name) if Object.const_defined?(name)
end

kernel_singleton = class << Kernel; self; end
%i[rand srand system exec spawn fork ` open load require
   print puts printf p gets readline readlines].each do |name|
  [Kernel, kernel_singleton].each do |owner|
    owner.__send__(:undef_method, name) if owner.method_defined?(name)
  end
end

%i[shuffle shuffle! sample].each do |name|
  Array.__send__(:undef_method, name) if Array.method_defined?(name)
end

Object.__send__(:remove_const, :ObjectSpace) if Object.const_defined?(:ObjectSpace)

%i[object_id hash].each do |name|
  Kernel.__send__(:undef_method, name) if Kernel.method_defined?(name)
end
BasicObject.__send__(:undef_method, :__id__) if BasicObject.method_defined?(:__id__)

# Default texts name the class only: an address would differ from run to run.
class Object
  def to_s
    "#<" + self.class.to_s + ">"
  end

  def inspect
    to_s
  end
end

%i[Proc Fiber].each do |name|
  next unless Object.const_defined?(name)
  Object.const_get(name).class_eval do
    def to_s
      "#<" + self.class.to_s + ">"
    end

    def inspect
      to_s
    end
  end
end

class Module
  def to_s
    n = name
    n ? n : "#<" + self.class.to_s + ">"
  end

  def inspect
    to_s
  end
end
