# The world screen: the sample map, the hero standing on it and walking
# where the map is clicked, along the map's path around its obstacles, with
# the view following. Each walk's start, route and end are told to the server.
import log
import pyapp
import pymap
import pyworld

MAP_ID = 1001
HERO_ID = 1
HERO_SHAPE = 1
START = (300, 300)
WALK_SPEED = 8
# The route is reported to gamemap.trace_path in steps of about this many pixels.
TRACE_STEP = 40

hero = 0
walks = 0


class MapEvents:
    """The map's script object: its mouse events come here."""

    def on_left_click(self):
        mx, my = pyapp.get_mouse_position()
        vx, vy = pymap.get_map_position()
        walk_to(vx + mx, vy + my)

    # The map's other mouse events: nothing to do in the sample.
    def on_left_up(self):
        pass

    def on_left_hold(self):
        pass

    def on_right_click(self):
        pass

    def on_mouse_enter(self):
        pass

    def on_mouse_leave(self):
        pass


class Hero:
    """The hero's script object: the walker tells it where it goes."""

    def on_player_move(self, x, y, direction):
        pass

    def on_end_walk(self, result, walk_index):
        x, y = hero_position()
        log.write("world.on_end_walk %d %d at %d %d" % (result, walk_index, x, y))
        tell("stop", x, y)

    def on_hero_walk_error(self, error, x, y):
        log.write("world.on_hero_walk_error %d %d %d" % (error, x, y))

    def on_release(self):
        pass

    def release_addon(self):
        pass


events = MapEvents()
hero_object = Hero()


def enter():
    """Logged in: the world screen with the sample map and the hero."""
    global hero
    if hero:
        # Logged in again after the server was lost: the hero stays where it is.
        x, y = hero_position()
        log.write("world.enter again at %d %d" % (x, y))
        tell("enter", x, y)
        return
    pyapp.switch_game_func(2)
    pymap.load_map(MAP_ID)
    pyworld.set_map_obj(events)
    if not hero:
        made = pyworld.create_stuff(
            "whwalker", "ID=%d X=%d Y=%d shape=%d direction=2 shadow=0" % (HERO_ID, START[0], START[1], HERO_SHAPE),
            hero_object)
        hero = made[1] if made else 0
    pymap.follow_hero(1)
    log.write("world.enter map %d hero %d" % (MAP_ID, hero))
    tell("enter", START[0], START[1])


def walk_to(x, y):
    global walks
    if not hero:
        return
    walks += 1
    log.write("world.walk_to %d %d" % (x, y))
    tell("walk", x, y)
    pyworld.do_command(hero, "walk", "start_x=-1 start_y=-1 end_x=%d end_y=%d walk_index=%d run=0 speed=%d"
                       " getpath=1 path_dis=%d"
                       % (x, y, walks, WALK_SPEED, TRACE_STEP))


def hero_position():
    pos = pyworld.get_attr(hero, "get_pos", "")
    return pos if isinstance(pos, tuple) else (-1, -1)


def tell(what, x, y):
    import kvrpc
    if kvrpc.entries:
        kvrpc.send("where", {"what": what.encode("utf-8"), "map": MAP_ID, "x": x, "y": y})
