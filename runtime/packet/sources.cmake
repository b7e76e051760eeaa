# What packet hooks read and change of their packet: views, in-place rewrites, forwarding and
# the frame builder over the packet-framework shim's buffers.
nv_runtime_layer(packet
  SOURCES
    ip_checksum.cpp
    packet_builder.cpp
    packet_rewrite.cpp
    packet_view.cpp
  DEPENDS base shim config)
