"""The stand-in host application: what the real desktop host does with the
service modules, in a small form that runs here (the main job, sample data,
test tools)."""
