file(REMOVE_RECURSE
  "libkvd_notify.a"
)
