# Runs the harness's command lines one at a time and ends each with its exit status. The lines
# come only from the harness's own tables.
echo "@@ready"
while IFS= read -r line; do
  eval "$line"
  echo "@@done $?"
done
