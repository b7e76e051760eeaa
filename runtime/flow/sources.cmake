# Flow table, ring, subnets and packet parsing. Flow ends and updates are written through the
# flow log, and packet buffers and reclaim go through the plug-in host: those calls go upward.
nv_runtime_layer(flow
  SOURCES
    carryover_commit.cpp
    carryover_files.cpp
    carryover_image.cpp
    carryover_load.cpp
    carryover_names.cpp
    carryover_restore.cpp
    carryover_save.cpp
    classifier_dictionary.cpp
    flow_ring.cpp
    flow_table_accounting.cpp
    flow_table_counters.cpp
    flow_table_create.cpp
    flow_table_expiry.cpp
    flow_table_flush.cpp
    flow_table_hash.cpp
    flow_table_lifecycle.cpp
    flow_table_live.cpp
    flow_table_lookup.cpp
    flow_table_updates.cpp
    idle_resume.cpp
    live_ended.cpp
    live_flow_json.cpp
    live_names.cpp
    live_record.cpp
    live_sample.cpp
    live_session.cpp
    live_table.cpp
    packet_parse_ip.cpp
    packet_parse_l4.cpp
    packet_parse_link.cpp
    subnet.cpp
    subnet_direction.cpp
  DEPENDS base shim plugin flowlog)
