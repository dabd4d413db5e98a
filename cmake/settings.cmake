# Build settings. Every value the product takes from its environment at build
# time lives here and reaches the code through one generated header.
set(SKYLOFT_APP_NAME      "skyloftDropbox" CACHE STRING "Application name (share registration tag)")
set(SKYLOFT_APP_DIR       "/usr/local/Wharfbay/skyloftDropbox" CACHE PATH "Application directory")
set(SKYLOFT_RPC_HOST      "api.dropboxapi.com" CACHE STRING "Service host for RPC calls")
set(SKYLOFT_CONTENT_HOST  "content.dropboxapi.com" CACHE STRING "Service host for uploads and downloads")
set(SKYLOFT_NOTIFY_HOST   "notify.dropboxapi.com" CACHE STRING "Service host for long polls")
set(SKYLOFT_OAUTH_HOST    "api.dropboxapi.com" CACHE STRING "Service host of the OAuth token endpoint")
set(SKYLOFT_WEB_HOST      "www.dropbox.com" CACHE STRING "Service host of the authorise page")
set(SKYLOFT_WEB_HOME      "https://www.dropbox.com/home" CACHE STRING "Address of the service's web home page")
# Placeholders of the registered form (15 lower-case letters and digits);
# a release build passes the real registration with -D.
set(SKYLOFT_CLIENT_ID     "0placeholder0id" CACHE STRING "OAuth app key")
set(SKYLOFT_CLIENT_SECRET "placeholdersec0" CACHE STRING "OAuth app secret")
set(SKYLOFT_REDIRECT_URI  "https%3A%2F%2Flocalhost%2Fskyloft%2Foauth" CACHE STRING
    "OAuth redirect address, URL-encoded (upper-case percent escapes)")

# The NAS platform stand-in.
set(SKYLOFT_HOMES_ROOT    "/home" CACHE PATH "Root of the users' home folders")
set(SKYLOFT_PLATFORM_CONF "/usr/local/Wharfbay/etc/shares.json" CACHE FILEPATH "Platform share configuration")
set(SKYLOFT_PLATFORM_STATE_DIR "/usr/local/Wharfbay/var" CACHE PATH "Platform state (share registrations)")
set(SKYLOFT_LOCK_DIR      "/run/lock/wharfbay" CACHE PATH "Directory of cross-process lock files")

foreach(v SKYLOFT_CLIENT_ID SKYLOFT_CLIENT_SECRET)
  if(NOT "${${v}}" MATCHES "^[a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9]$")
    message(FATAL_ERROR "${v} must be 15 lower-case letters and digits")
  endif()
endforeach()

set(SKYLOFT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/skyloft_config.h.in ${SKYLOFT_GENERATED_DIR}/skyloft_config.h @ONLY)
