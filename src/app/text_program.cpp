#include "app/text_program.h"

#include <gio/gio.h>

namespace horalta {

bool OpenWithTextProgram(const std::string& path, std::string& program) {
  program.clear();
  GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
  if (app == nullptr) return false;
  if (const char* exe = g_app_info_get_executable(app)) program = exe;
  GFile* file = g_file_new_for_path(path.c_str());
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  // GIO starts it detached (the child is not ours to reap) and passes the
  // file as the entry's Exec line asks, without a shell.
  const bool started = g_app_info_launch(app, files, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(app);
  return started;
}

}  // namespace horalta
