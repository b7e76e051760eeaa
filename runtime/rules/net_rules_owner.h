#pragma once

/*
 * What the plug-in runtime tells the network rules: a plug-in was switched on (enabled 1) or
 * off, rolled back or cleaned up (0). owner is the address of the plug-in's registry entry id,
 * the handle a publishing plug-in passes as its owner.
 */
void nv_net_rules_owner_set_enabled_internal(const char *owner, int enabled);
