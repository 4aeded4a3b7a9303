file(REMOVE_RECURSE
  "libkvd_test_support.a"
)
