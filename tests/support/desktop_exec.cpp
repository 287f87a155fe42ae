/* How a launcher built on GLib reads one Exec line of a desktop file: the
 * value through GKeyFile (which undoes the value escapes), field codes
 * expanded as GLib's own launcher does (each file shell-quoted), the line
 * split by g_shell_parse_argv. Prints the resulting argument vector, one
 * argument per NUL-terminated record.
 *
 *   desktop_exec FILE GROUP [FILE-ARGUMENT...]
 *   desktop_exec --run FILE GROUP [FILE-ARGUMENT...]   runs it instead and
 *                                                      passes its exit status on
 *
 * Exit status 2 with a message on stderr when the file or line is invalid. */
#include <cstdio>
#include <cstring>

#include <sys/wait.h>

#include <glib.h>

static void append_files(GString *out, int count, char **files)
{
    for (int i = 0; i < count; ++i) {
        char *quoted = g_shell_quote(files[i]);
        if (i > 0)
            g_string_append_c(out, ' ');
        g_string_append(out, quoted);
        g_free(quoted);
    }
}

int main(int argc, char **argv)
{
    gboolean run = argc > 1 && strcmp(argv[1], "--run") == 0;
    if (run) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: desktop_exec [--run] FILE GROUP [FILE-ARGUMENT...]\n");
        return 2;
    }
    GError *error = nullptr;
    GKeyFile *key_file = g_key_file_new();
    if (!g_key_file_load_from_file(key_file, argv[1], G_KEY_FILE_NONE, &error)) {
        fprintf(stderr, "desktop_exec: %s\n", error->message);
        return 2;
    }
    char *exec = g_key_file_get_string(key_file, argv[2], "Exec", &error);
    if (!exec) {
        fprintf(stderr, "desktop_exec: %s\n", error->message);
        return 2;
    }
    int file_count = argc - 3;
    char **files = argv + 3;
    GString *line = g_string_new(nullptr);
    for (const char *p = exec; *p; ++p) {
        if (*p != '%' || !p[1]) {
            g_string_append_c(line, *p);
            continue;
        }
        switch (*++p) {
        case 'f': case 'u':
            append_files(line, file_count > 0 ? 1 : 0, files);
            break;
        case 'F': case 'U':
            append_files(line, file_count, files);
            break;
        case '%':
            g_string_append_c(line, '%');
            break;
        default:  /* %i, %c, %k and deprecated codes: dropped here */
            break;
        }
    }
    int count = 0;
    char **args = nullptr;
    if (!g_shell_parse_argv(line->str, &count, &args, &error)) {
        fprintf(stderr, "desktop_exec: %s: %s\n", line->str, error->message);
        return 2;
    }
    if (run) {
        int status = 0;
        if (!g_spawn_sync(nullptr, args, nullptr,
                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN | G_SPAWN_STDOUT_TO_DEV_NULL),
                          nullptr, nullptr, nullptr, nullptr, &status, &error)) {
            fprintf(stderr, "desktop_exec: %s\n", error->message);
            return 2;
        }
        return g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    for (int i = 0; i < count; ++i)
        fwrite(args[i], 1, strlen(args[i]) + 1, stdout);
    return 0;
}
