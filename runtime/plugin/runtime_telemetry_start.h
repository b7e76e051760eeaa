#pragma once

/* At runtime clean-up: every plug-in's telemetry commands are unregistered and the registry
 * is forgotten. */
void runtime_telemetry_forget();
