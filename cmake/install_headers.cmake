# Installs the public headers under DEST/barwise: the headers the roots
# include, and the ones those include, each with its includes of the library's
# own headers written as <barwise/...>, so that a consumer includes them as
# <barwise/host/engine.h> and no name of theirs ("host/engine.h") can collide.
# What no public header includes (the registry, the HTTP client, the
# indicators' own helpers, the writers' buffer) stays out.
# Run with -DSOURCE_DIR= -DDEST= -DROOTS="a.h;b.h" (paths relative to SOURCE_DIR).
cmake_minimum_required(VERSION 3.25)
set(pattern "#include \"((framework|host|market_summary|formats)/[A-Za-z0-9_]+\\.h)\"")
set(todo ${ROOTS})
set(done "")
while(todo)
  list(POP_FRONT todo header)
  if(header IN_LIST done)
    continue()
  endif()
  list(APPEND done ${header})
  file(READ "${SOURCE_DIR}/${header}" text)
  string(REGEX MATCHALL "${pattern}" includes "${text}")
  foreach(line ${includes})
    string(REGEX REPLACE "${pattern}" "\\1" included "${line}")
    list(APPEND todo ${included})
  endforeach()
  string(REGEX REPLACE "${pattern}" "#include <barwise/\\1>" text "${text}")
  # The umbrella sits beside the folders rather than in one.
  string(REGEX REPLACE "^include/barwise/" "" installed "${header}")
  set(target "${DEST}/barwise/${installed}")
  if(EXISTS "${target}")
    file(READ "${target}" old)
    if(old STREQUAL text)
      continue()
    endif()
  endif()
  message(STATUS "Installing: ${target}")
  file(WRITE "${target}" "${text}")
endwhile()
