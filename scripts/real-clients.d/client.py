"""discord.py 2.2 against halcy-standin, through its public API.

Reads the stand-in's JSON line from the file named by STANDIN_INFO; prints
one PASS or FAIL line per step and exits 0 when every step passed. It runs
as AutoShardedClient, which asks GET /gateway/bot for the gateway's address
(the plain Client connects to Discord's own gateway without asking). The one
setting discord.py has no option for is its REST base: Route.BASE names it.
"""
import asyncio
import json
import logging
import os
import sys
import time
import urllib.request

import discord

STEP_TIMEOUT = 15.0

with open(os.environ["STANDIN_INFO"], encoding="utf-8") as f:
    info = json.load(f)
failed = 0


def report(ok, step, detail):
    global failed
    if not ok:
        failed += 1
    print(f"{'PASS' if ok else 'FAIL'} discord.py {step}{': ' + detail if detail else ''}", flush=True)


def control(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(info["control"] + path, data=data, method=method,
                                     headers={"content-type": "application/json"} if data else {})
    with urllib.request.urlopen(request, timeout=10) as response:
        text = response.read()
        return json.loads(text) if text else None


async def step(name, run):
    try:
        detail = await asyncio.wait_for(run(), STEP_TIMEOUT * 2)
        report(True, name, detail or "")
        return True
    except Exception as error:  # every failure is a FAIL line, whatever raised it
        report(False, name, f"{type(error).__name__}: {error}")
        return False


async def main():
    discord.http.Route.BASE = info["api"]
    intents = discord.Intents.default()
    intents.message_content = True
    intents.members = True
    client = discord.AutoShardedClient(intents=intents)
    state = {}

    async def member_posts(content):
        arrived = asyncio.ensure_future(client.wait_for(
            "message", check=lambda m: m.content == content, timeout=STEP_TIMEOUT))
        await asyncio.to_thread(control, "POST", "/messages", {
            "channel_id": info["channel_id"], "author_id": info["member_id"], "content": content})
        return await arrived

    async def login():
        state["runner"] = asyncio.create_task(client.start(info["token"]))
        ready = asyncio.ensure_future(client.wait_until_ready())
        done, _ = await asyncio.wait({ready, state["runner"]}, timeout=STEP_TIMEOUT,
                                     return_when=asyncio.FIRST_COMPLETED)
        if state["runner"] in done:
            state["runner"].result()  # raises what ended it
            raise RuntimeError("the client stopped before READY")
        if ready not in done:
            raise TimeoutError(f"no READY within {STEP_TIMEOUT} s")
        if str(client.user.id) != info["bot_id"]:
            raise RuntimeError(f"logged in as {client.user.id}")
        guild = client.get_guild(int(info["guild_id"]))
        if guild is None:
            raise RuntimeError("the sandbox guild is not in the cache")
        return f"{client.user}, guild {guild.name} with {len(guild.channels)} channels"

    async def fetch():
        guilds = [g async for g in client.fetch_guilds()]
        if int(info["guild_id"]) not in [g.id for g in guilds]:
            raise RuntimeError("the sandbox guild is not listed")
        guild = await client.fetch_guild(int(info["guild_id"]))
        channels = await guild.fetch_channels()
        roles = await guild.fetch_roles()
        if int(info["channel_id"]) not in [c.id for c in channels]:
            raise RuntimeError("the channel is not listed")
        return f"{len(guilds)} guild(s), {len(channels)} channels, {len(roles)} roles"

    async def send():
        channel = client.get_channel(int(info["channel_id"])) or await client.fetch_channel(int(info["channel_id"]))
        nonce = str(int(time.time() * 1000))
        state["sent"] = sent = await channel.send("hello from discord.py", nonce=nonce)
        if sent.content != "hello from discord.py" or sent.author.id != client.user.id:
            raise RuntimeError(f"sent {sent.content!r} as {sent.author.id}")
        if str(sent.nonce) != nonce:
            raise RuntimeError(f"nonce {sent.nonce!r}, not {nonce}")
        return f"message {sent.id}, its nonce echoed"

    async def reply():
        theirs = await member_posts("a member says hi")
        answer = await theirs.reply("hi back")
        if answer.reference is None or answer.reference.message_id != theirs.id:
            raise RuntimeError(f"the reply references {answer.reference and answer.reference.message_id}")
        return f"reply {answer.id} to {theirs.id}"

    async def edit():
        edited = await state["sent"].edit(content="hello, edited")
        if edited.content != "hello, edited" or edited.edited_at is None:
            raise RuntimeError(f"content {edited.content!r}, edited_at {edited.edited_at}")
        return f"edited at {edited.edited_at.isoformat()}"

    async def react():
        sent = state["sent"]
        seen = asyncio.ensure_future(client.wait_for(
            "raw_reaction_add", check=lambda p: p.message_id == sent.id, timeout=STEP_TIMEOUT))
        await sent.add_reaction("\N{THUMBS UP SIGN}")
        payload = await seen
        if payload.user_id != client.user.id:
            raise RuntimeError(f"the reaction came from {payload.user_id}")
        return f"{payload.emoji} by {payload.user_id}"

    async def read_back():
        channel = client.get_channel(int(info["channel_id"]))
        sent = state["sent"]
        fetched = await channel.fetch_message(sent.id)
        history = [m async for m in channel.history(limit=5)]
        if fetched.id != sent.id or not history or history[0].created_at < history[-1].created_at:
            raise RuntimeError(f"fetched {fetched.id}, history {[m.id for m in history]}")
        async with channel.typing():
            pass
        return f"message {fetched.id}, {len(history)} of the history, newest first; typing shown"

    async def reactions():
        sent = await state["sent"].channel.fetch_message(state["sent"].id)
        users = [u async for u in sent.reactions[0].users()]
        if [u.id for u in users] != [client.user.id]:
            raise RuntimeError(f"reacted: {[u.id for u in users]}")
        await sent.remove_reaction("\N{THUMBS UP SIGN}", client.user)
        await sent.add_reaction("\N{THUMBS UP SIGN}")
        await sent.clear_reactions()
        if (await sent.channel.fetch_message(sent.id)).reactions:
            raise RuntimeError("reactions are left")
        return "listed, removed, added again and cleared"

    async def pins():
        sent = state["sent"]
        await sent.pin()
        pinned = await sent.channel.pins()
        if sent.id not in [m.id for m in pinned]:
            raise RuntimeError("not among the pins")
        await sent.unpin()
        return f"pinned among {len(pinned)}, unpinned"

    async def members():
        guild = client.get_guild(int(info["guild_id"]))
        listed = [m async for m in guild.fetch_members(limit=100)]
        queried = await guild.chunk()  # op 8, guild_id as a number
        by_id = await guild.query_members(user_ids=[int(info["member_id"])])
        searched = await guild.query_members(query=by_id[0].name[:2], limit=5) if by_id else []
        if not listed or not queried or [m.id for m in by_id] != [int(info["member_id"])] or not searched:
            raise RuntimeError(f"{len(listed)} listed, {len(queried)} queried, {len(by_id)} by ID")
        me = guild.me or await guild.fetch_member(client.user.id)
        await me.edit(nick="Halcy (py)")
        return f"{len(listed)} listed, {len(queried)} through the gateway, nickname set"

    async def direct():
        user = await client.fetch_user(int(info["member_id"]))
        dm = await user.create_dm()
        again = await user.create_dm()
        if dm.id != again.id:
            raise RuntimeError(f"two DM channels {dm.id} and {again.id}")
        return f"DM channel {dm.id}"

    async def tidy():
        sent = state["sent"]
        await sent.delete()
        try:
            await sent.channel.fetch_message(sent.id)
        except discord.NotFound:
            return f"message {sent.id} deleted"
        raise RuntimeError("the message is still there")

    async def rate_limited():
        channel = client.get_channel(int(info["channel_id"]))
        before = await asyncio.to_thread(control, "GET", "/rest/too-many-requests")
        await asyncio.to_thread(control, "POST", "/rest/limit-global", {"limit": 2, "window_ms": 1500})
        try:
            for i in range(1, 5):
                await channel.send(f"burst {i}")
        finally:
            await asyncio.to_thread(control, "POST", "/rest/clear-faults")
        after = await asyncio.to_thread(control, "GET", "/rest/too-many-requests")
        if after["global"] <= before["global"]:
            raise RuntimeError("the stand-in sent no 429")
        return f"{after['global'] - before['global']} global 429(s) met, all 4 messages sent"

    async def resume(how, text):
        resumed = asyncio.ensure_future(client.wait_for("resumed", timeout=STEP_TIMEOUT))
        await asyncio.to_thread(control, "POST", how)
        await resumed
        after = await member_posts(text)
        return f"resumed, then received message {after.id}"

    async def wrong_token():
        wrong = discord.AutoShardedClient(intents=intents)
        try:
            await wrong.login(info["token"] + "x")
        except discord.LoginFailure as error:
            return f"LoginFailure: {error}"
        finally:
            await wrong.close()
        raise RuntimeError("the login went through")

    try:
        await step("a wrong token is refused", wrong_token)
        if await step("login and READY", login):
            await step("fetch guilds, channels and roles", fetch)
            await step("send a message", send)
            await step("reply to a member's message", reply)
            for name, run in (("edit its message", edit), ("add a reaction", react)):
                if "sent" in state:
                    await step(name, run)
                else:
                    report(False, name, "nothing was sent")
            for name, run in (("fetch a message, the history and show typing", read_back),
                              ("list, remove and clear reactions", reactions), ("pin and unpin", pins)):
                if "sent" in state:
                    await step(name, run)
                else:
                    report(False, name, "nothing was sent")
            await step("list, query and search members, set a nickname", members)
            await step("open a DM channel", direct)
            if "sent" in state:
                await step("delete its message", tidy)
            await step("wait out a global 429 and send", rate_limited)
            await step("resume after the gateway drops", lambda: resume("/gateway/drop", "still there?"))
            await step("resume after op 7 Reconnect",
                       lambda: resume("/gateway/reconnect", "and after a reconnect?"))
    finally:
        await client.close()
        if "runner" in state:
            await asyncio.gather(state["runner"], return_exceptions=True)


if __name__ == "__main__":
    logging.basicConfig(level=logging.DEBUG if os.environ.get("REAL_CLIENTS_DEBUG") else logging.WARNING,
                        stream=sys.stderr)
    try:
        asyncio.run(main())
    except Exception as error:
        report(False, "run", f"{type(error).__name__}: {error}")
    print("PASS discord.py all steps" if failed == 0 else f"FAIL discord.py {failed} step(s) failed", flush=True)
    sys.exit(0 if failed == 0 else 1)
