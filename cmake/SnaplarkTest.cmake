# snaplark_add_test(<name> SOURCES ... LIBS ... LABELS ... [DISPLAY] [ENV k=v ...] [FIXTURES ...]
#                   [LOCKS ...] [TIMEOUT s] [SESSION script])
#
# Every test gets its own HOME and XDG_CONFIG_HOME under the build tree, so
# settings, data directory and log never touch the developer's own. Tests
# without DISPLAY run on the offscreen platform; DISPLAY tests use the X
# server that scripts/test-session provides. A SESSION test runs inside a
# desktop of its own that the named script in scripts/ starts and ends
# around it (a real compositor: the script sets the platform).
#
# The label x11wm puts a test on the display of the window-manager session
# (scripts/x11wm-session: openbox, trayer, dunst, German locale) that
# scripts/test-session starts for all of them; it implies DISPLAY.
function(snaplark_add_test name)
  cmake_parse_arguments(T "DISPLAY" "TIMEOUT;SESSION" "SOURCES;LIBS;LABELS;ENV;FIXTURES;LOCKS" ${ARGN})
  set(display_lock x_display)
  if("x11wm" IN_LIST T_LABELS)
    set(T_DISPLAY TRUE)
    set(T_SESSION x11wm-session)
    set(display_lock x11wm_display)
  endif()
  add_executable(${name} ${T_SOURCES} ${SNAPLARK_TEST_INIT})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test snaplark_testsupport)
  if(T_DISPLAY)
    target_sources(${name} PRIVATE ${SNAPLARK_DISPLAY_GUARD})
    target_include_directories(${name} PRIVATE ${X11_INCLUDE_DIR})
    target_link_libraries(${name} PRIVATE ${X11_LIBRARIES})
  endif()
  if(T_SESSION)
    add_test(NAME ${name} COMMAND "${CMAKE_SOURCE_DIR}/scripts/${T_SESSION}" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(home "${CMAKE_BINARY_DIR}/testhome/${name}")
  set(env
    "HOME=${home}"
    "XDG_CONFIG_HOME=${home}/.config"
    "XDG_DATA_HOME=${home}/.local/share"
    "XDG_CACHE_HOME=${home}/.cache"
    "TMPDIR=${home}/tmp"
    "XDG_RUNTIME_DIR=${home}/run"
    "SNAPLARK_TEST_HOME=${home}"
    "SNAPLARK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "SNAPLARK_BINARY_DIR=${CMAKE_BINARY_DIR}"
    "QT_LOGGING_RULES=qt.qpa.*=false"
    ${T_ENV})
  if(NOT T_DISPLAY AND NOT T_SESSION)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${env}"
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT})
  # Tests on the shared X display run one at a time: focus, window activation
  # and the X selections belong to the whole display. Other shared state (a
  # fake service's bus name on the one session bus) is named in LOCKS.
  set(locks ${T_LOCKS})
  if(T_DISPLAY)
    list(APPEND locks ${display_lock})
  endif()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()
