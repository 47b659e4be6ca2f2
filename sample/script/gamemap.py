# The map's script side: the route each path walk of the hero takes (cells
# of the map's path finder, in map pixels), kept and told to the server.
import log

routes = []


def trace_path(route):
    routes.append(route)
    log.write("gamemap.trace_path %d points" % len(route))
    import world
    for x, y in route:
        world.tell("path", x, y)
