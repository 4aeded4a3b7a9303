file(REMOVE_RECURSE
  "libkvd_platform.a"
)
