file(REMOVE_RECURSE
  "libkvd_app.a"
)
