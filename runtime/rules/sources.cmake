# The exchange points plug-ins hand data through: the resources provider the history store
# drains, and the published network rules.
nv_runtime_layer(rules
  SOURCES
    net_rules_registry.cpp
    net_rules_validate.cpp
    resources_provider.cpp)
