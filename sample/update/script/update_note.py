# Served by the update server only: the login screen shows this line once
# the launcher has written the module into the pack "script".
NOTE = "Updated by the launcher to 2026-12-19"
