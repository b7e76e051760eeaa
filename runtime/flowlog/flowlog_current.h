#pragma once

/* The logger whose thread is the calling thread, for counters that renderings bump while
 * a back end writes. */

/* Counts one field group cut short on the calling logger thread; nothing elsewhere. */
void flowlog_note_field_group_truncation();
