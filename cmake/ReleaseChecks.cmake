# What a release configuration must hold, checked when it is configured: a
# release that cannot verify its updates, or that talks in the clear, must
# not be built by accident.
#
#   snaplark_check_release(<origin> <update base> <keys> <system package>)
#
# <keys> is the ';'-separated list of the maker's Ed25519 public keys (base64
# of 32 bytes). It may be empty only for a build for a distribution's package
# manager (SNAPLARK_SYSTEM_PACKAGE), which never updates itself.
function(snaplark_check_release origin update_base keys system_package)
  foreach(address IN ITEMS "${origin}" "${update_base}")
    if(NOT address MATCHES "^https://[^/]")
      message(FATAL_ERROR
        "Release builds talk to the service and the update server over https only, "
        "not \"${address}\". Set SNAPLARK_SERVICE_ORIGIN and SNAPLARK_UPDATE_BASE to https:// addresses.")
    endif()
  endforeach()
  if(keys STREQUAL "")
    if(NOT system_package)
      message(FATAL_ERROR
        "A release build without update keys refuses every update as wrongly signed. "
        "Give the maker's release keys: -DSNAPLARK_UPDATE_KEYS=<base64 key>[;<base64 key>...], "
        "or, for a package that the distribution updates (the .deb of `make package`), "
        "-DSNAPLARK_SYSTEM_PACKAGE=ON, which turns self-updates off.")
    endif()
    return()
  endif()
  foreach(key IN LISTS keys)
    # 32 bytes in base64: 43 characters, the last one with its low bits clear, and "=".
    if(NOT key MATCHES "^[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "Not an Ed25519 public key in base64 in SNAPLARK_UPDATE_KEYS: \"${key}\"")
    endif()
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44)
      message(FATAL_ERROR "Not an Ed25519 public key in base64 in SNAPLARK_UPDATE_KEYS: \"${key}\"")
    endif()
  endforeach()
endfunction()
