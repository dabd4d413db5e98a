# Sourced by sandbox.sh: makes the service's host names reach the fake of the
# service inside the sandbox.
#   - a throwaway test CA and one server certificate (EC P-256) naming every
#     host, in $SANDBOX_DIR (made once per sandbox);
#   - the host names mapped to 127.0.0.1 in a private /etc/hosts;
#   - the test CA added to a private copy of the system CA bundle, mounted
#     over the bundle libcurl reads by default; the real bundle is untouched.
# The fake itself is started by the tests (tests/fakes/fake_dropbox).
# Host names come from SKYLOFT_*_HOST when set, else from the build settings.

_svc_settings="$HERE/../../cmake/settings.cmake"
_svc_setting() {
    sed -n "s/^set($1 *\"\\([^\"]*\\)\".*/\\1/p" "$_svc_settings" 2>/dev/null | head -n 1
}
_svc_web_home=${SKYLOFT_WEB_HOME:-$(_svc_setting SKYLOFT_WEB_HOME)}
_svc_web_home_host=${_svc_web_home#https://}
_svc_web_home_host=${_svc_web_home_host%%/*}
export SKYTEST_RPC_HOST=${SKYLOFT_RPC_HOST:-$(_svc_setting SKYLOFT_RPC_HOST)}
export SKYTEST_CONTENT_HOST=${SKYLOFT_CONTENT_HOST:-$(_svc_setting SKYLOFT_CONTENT_HOST)}
export SKYTEST_NOTIFY_HOST=${SKYLOFT_NOTIFY_HOST:-$(_svc_setting SKYLOFT_NOTIFY_HOST)}
export SKYTEST_OAUTH_HOST=${SKYLOFT_OAUTH_HOST:-$(_svc_setting SKYLOFT_OAUTH_HOST)}
export SKYTEST_WEB_HOST=${SKYLOFT_WEB_HOST:-$(_svc_setting SKYLOFT_WEB_HOST)}
: "${SKYTEST_RPC_HOST:=api.dropboxapi.com}" "${SKYTEST_CONTENT_HOST:=content.dropboxapi.com}"
: "${SKYTEST_NOTIFY_HOST:=notify.dropboxapi.com}" "${SKYTEST_OAUTH_HOST:=api.dropboxapi.com}"
: "${SKYTEST_WEB_HOST:=www.dropbox.com}"
_svc_hosts=$(printf '%s\n' "$SKYTEST_RPC_HOST" "$SKYTEST_CONTENT_HOST" "$SKYTEST_NOTIFY_HOST" \
    "$SKYTEST_OAUTH_HOST" "$SKYTEST_WEB_HOST" api.dropbox.com $_svc_web_home_host | sort -u)

export SKYTEST_CA_FILE="$SANDBOX_DIR/test-ca.pem"
export SKYTEST_SERVICE_CERT="$SANDBOX_DIR/service-cert.pem"
export SKYTEST_SERVICE_KEY="$SANDBOX_DIR/service-key.pem"
_svc_bundle_target=/etc/ssl/certs/ca-certificates.crt

if [ ! -s "$SKYTEST_SERVICE_CERT" ]; then
    _svc_san=$(printf 'DNS:%s,' $_svc_hosts)
    _svc_san=${_svc_san%,}
    (
        umask 077
        openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 \
            -keyout "$SANDBOX_DIR/test-ca.key" -out "$SKYTEST_CA_FILE" -days 3 \
            -subj "/CN=skyloft sandbox test CA" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
        openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 \
            -CA "$SKYTEST_CA_FILE" -CAkey "$SANDBOX_DIR/test-ca.key" \
            -keyout "$SKYTEST_SERVICE_KEY" -out "$SKYTEST_SERVICE_CERT" -days 3 \
            -subj "/CN=$SKYTEST_RPC_HOST" \
            -addext "basicConstraints=critical,CA:FALSE" \
            -addext "keyUsage=critical,digitalSignature" \
            -addext "extendedKeyUsage=serverAuth" \
            -addext "subjectAltName=$_svc_san" 2>/dev/null
    ) || { echo "40-service.sh: cannot make the test certificates" >&2; exit 2; }
    chmod 0644 "$SKYTEST_CA_FILE" "$SKYTEST_SERVICE_CERT"
fi

cp /etc/hosts "$SANDBOX_DIR/hosts"
for _svc_h in $_svc_hosts; do
    echo "127.0.0.1 $_svc_h" >>"$SANDBOX_DIR/hosts"
done
mount --bind "$SANDBOX_DIR/hosts" /etc/hosts

cat "$_svc_bundle_target" "$SKYTEST_CA_FILE" >"$SANDBOX_DIR/ca-bundle.crt"
mount --bind "$SANDBOX_DIR/ca-bundle.crt" "$_svc_bundle_target"
export SKYTEST_CA_BUNDLE="$SANDBOX_DIR/ca-bundle.crt"

unset _svc_settings _svc_web_home _svc_web_home_host _svc_hosts _svc_san _svc_h _svc_bundle_target
unset -f _svc_setting
