file(REMOVE_RECURSE
  "libkvd_utils.a"
)
