# Sourced by sandbox.sh: the console's system user, skyloft-web, as the
# package makes it (no home, no shell), in the sandbox's own passwd and
# group, with an id no account of the machine uses.
_web_id=
for _web_try in $(seq 990 -1 900); do
    if ! getent passwd "$_web_try" >/dev/null && ! getent group "$_web_try" >/dev/null; then
        _web_id=$_web_try
        break
    fi
done
if [ -n "$_web_id" ] && ! getent passwd skyloft-web >/dev/null; then
    echo "skyloft-web:x:$_web_id:$_web_id:skyloft console:/nonexistent:/usr/sbin/nologin" >>"$SANDBOX_DIR/passwd"
    echo "skyloft-web:x:$_web_id:" >>"$SANDBOX_DIR/group"
fi
unset _web_id _web_try
