# Build settings. Every value the product takes from its environment at build
# time lives here and reaches the code through the generated headers below.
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
# The default is the console's own callback on the NAS's default port
# (README: registering the redirect address).
set(SKYLOFT_REDIRECT_URI  "https%3A%2F%2Flocalhost%3A5443%2Foauth%2Fcallback" CACHE STRING
    "OAuth redirect address, URL-encoded (upper-case percent escapes)")
# The earlier default counts as unset, also in build folders made before.
if(SKYLOFT_REDIRECT_URI STREQUAL "https%3A%2F%2Flocalhost%2Fskyloft%2Foauth")
  set(SKYLOFT_REDIRECT_URI "https%3A%2F%2Flocalhost%3A5443%2Foauth%2Fcallback" CACHE STRING
      "OAuth redirect address, URL-encoded (upper-case percent escapes)" FORCE)
endif()

# The NAS platform stand-in.
set(SKYLOFT_HOMES_ROOT    "/home" CACHE PATH "Root of the users' home folders")
set(SKYLOFT_PLATFORM_CONF "/usr/local/Wharfbay/etc/shares.json" CACHE FILEPATH "Platform share configuration")
set(SKYLOFT_PLATFORM_STATE_DIR "/usr/local/Wharfbay/var" CACHE PATH "Platform state (share registrations)")
set(SKYLOFT_LOCK_DIR      "/run/lock/wharfbay" CACHE PATH "Directory of cross-process lock files")

# The NAS-wide bandwidth budget service's folder (root's, made at its start).
set(SKYLOFT_BUDGET_SOCKET_DIR "/run/skyloft-budget" CACHE PATH "Folder of the bandwidth budget service's socket")

foreach(v SKYLOFT_CLIENT_ID SKYLOFT_CLIENT_SECRET)
  if(NOT "${${v}}" MATCHES "^[a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9]$")
    message(FATAL_ERROR "${v} must be 15 lower-case letters and digits")
  endif()
endforeach()

# Each group of settings is a generated header in a folder of its own,
# reached only by linking its interface target: a unit sees the settings its
# target links and no others (the app's secret only the token requests).
set(SKYLOFT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
function(skyloft_config_header target header)
  set(dir ${SKYLOFT_GENERATED_DIR}/${target})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${header}.in ${dir}/${header} @ONLY)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${dir})
endfunction()
skyloft_config_header(skyloft_config_platform platform_config.h)
skyloft_config_header(skyloft_config_app app_config.h)
skyloft_config_header(skyloft_config_service service_config.h)
skyloft_config_header(skyloft_config_oauth_app oauth_app_config.h)
skyloft_config_header(skyloft_config_oauth_secret oauth_secret_config.h)
skyloft_config_header(skyloft_config_budget budget_config.h)
# skyloft_config.h gathers them all, for tests and benchmarks only.
skyloft_config_header(skyloft_config_all skyloft_config.h)
target_link_libraries(skyloft_config_all INTERFACE skyloft_config_platform skyloft_config_app
  skyloft_config_service skyloft_config_oauth_app skyloft_config_oauth_secret skyloft_config_budget)
