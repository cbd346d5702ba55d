# step NAME COMMAND...: runs a step of a longer script and prints how long it took.
step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==> $name"
  "$@"
  echo "<== $name: $((SECONDS - start)) s"
}
