# The packet-framework shim and the runtime's view of its cores (thread identity, tick clock).
nv_runtime_layer(shim
  SOURCES
    rte_eal.cpp
    rte_ethdev.cpp
    rte_mbuf.cpp
    rte_mempool.cpp
    thread_identity.cpp
    tsc_clock.cpp
  DEPENDS base)
