# vantiro_gzip(FILE): makes FILE.gz beside FILE (a file of the build tree) in every build,
# compressed as Debian wants documentation: gzip -9n, the best compression, without the file's
# name and time in the header, so the same text always gives the same bytes.
function(vantiro_gzip file)
  cmake_path(GET file FILENAME name)
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${file} VERBATIM)
  add_custom_target(gzip_${name} ALL DEPENDS ${file}.gz)
endfunction()
