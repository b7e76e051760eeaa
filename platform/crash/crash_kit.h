/*
 * The crash-reporting kit calls the engine makes, by the kit's names. Reports are written in
 * the crashing process by a signal-safe handler: one JSON file per crash in the database
 * folder (0700), mode 0600, with a copy of the process's memory map beside it. The handler
 * executable is looked up and checked, never run; the DSN is kept for the options only and
 * written nowhere.
 */
#ifndef NV_CRASH_KIT_H
#define NV_CRASH_KIT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sentry_options_s sentry_options_t;
/* A value handle: a string or an object of named values. */
typedef struct sentry_value_node *sentry_value_t;

sentry_options_t *sentry_options_new(void);
void sentry_options_free(sentry_options_t *options);
void sentry_options_set_dsn(sentry_options_t *options, const char *dsn);
void sentry_options_set_handler_path(sentry_options_t *options, const char *path);
void sentry_options_set_database_path(sentry_options_t *options, const char *path);
void sentry_options_set_release(sentry_options_t *options, const char *release);
void sentry_options_set_environment(sentry_options_t *options, const char *environment);
void sentry_options_set_auto_session_tracking(sentry_options_t *options, int enabled);
void sentry_options_set_debug(sentry_options_t *options, int debug);

/* 0 when reporting started; takes the options either way. */
int sentry_init(sentry_options_t *options);
void sentry_set_tag(const char *key, const char *value);
sentry_value_t sentry_value_new_object(void);
sentry_value_t sentry_value_new_string(const char *text);
/* Takes the value. 0, or -1 when object is not an object. */
int sentry_value_set_by_key(sentry_value_t object, const char *key, sentry_value_t value);
/* Takes the value. */
void sentry_set_context(const char *key, sentry_value_t value);
/* Stops reporting: the handlers are restored and the database folder closed. */
int sentry_close(void);

#ifdef __cplusplus
}
#endif

#endif
