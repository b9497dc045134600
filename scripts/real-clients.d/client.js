// discord.js 14 against halcy-standin, through its public API only. Reads
// the stand-in's JSON line from the file named by STANDIN_INFO; prints one
// PASS or FAIL line per step and exits 0 when every step passed.
'use strict';
const fs = require('node:fs');
const { Client, Events, GatewayIntentBits } = require('discord.js');

const info = JSON.parse(fs.readFileSync(process.env.STANDIN_INFO, 'utf8'));
const STEP_TIMEOUT_MS = 15000;
let failed = 0;

function pass(step, detail = '') {
  console.log(`PASS discord.js ${step}${detail ? `: ${detail}` : ''}`);
}
function fail(step, error) {
  failed += 1;
  console.log(`FAIL discord.js ${step}: ${error && error.message ? error.message : error}`);
}

// Resolves with the first value for which `match` holds, from events of `name`.
function waitFor(client, name, match = () => true) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      client.off(name, listener);
      reject(new Error(`no ${name} within ${STEP_TIMEOUT_MS} ms`));
    }, STEP_TIMEOUT_MS);
    function listener(...args) {
      if (!match(...args)) return;
      clearTimeout(timer);
      client.off(name, listener);
      resolve(args);
    }
    client.on(name, listener);
  });
}

async function control(method, path, body) {
  const response = await fetch(info.control + path, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!response.ok) throw new Error(`control ${path}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? null : response.json();
}

// A member of the sandbox posts in the channel; resolves with the message as
// the client received it.
async function memberPosts(client, content) {
  const arrived = waitFor(client, Events.MessageCreate, (m) => m.content === content);
  await control('POST', '/messages', { channel_id: info.channel_id, author_id: info.member_id, content });
  const [message] = await arrived;
  return message;
}

async function step(name, run) {
  try {
    const detail = await run();
    pass(name, detail);
    return true;
  } catch (error) {
    fail(name, error);
    return false;
  }
}

async function main() {
  const client = new Client({
    intents: [
      GatewayIntentBits.Guilds,
      GatewayIntentBits.GuildMessages,
      GatewayIntentBits.GuildMessageReactions,
      GatewayIntentBits.MessageContent,
    ],
    rest: { api: info.api_root, retries: 1, timeout: 5000 },
  });
  if (process.env.REAL_CLIENTS_DEBUG) client.on(Events.Debug, (text) => console.error(`debug: ${text}`));
  client.on(Events.Error, (error) => console.error(`error: ${error.message}`));

  let channel;
  let sent;
  await step('a wrong token is refused', async () => {
    const wrong = new Client({ intents: [GatewayIntentBits.Guilds], rest: { api: info.api_root, retries: 0 } });
    try {
      await wrong.login(`${info.token}x`);
    } catch (error) {
      return `${error.code ?? error.name}: ${error.message}`;
    } finally {
      await wrong.destroy();
    }
    throw new Error('the login went through');
  });
  const ready = await step('login and READY', async () => {
    const readyEvent = waitFor(client, Events.ClientReady);
    await client.login(info.token);
    await readyEvent;
    if (client.user.id !== info.bot_id) throw new Error(`logged in as ${client.user.id}`);
    const guild = client.guilds.cache.get(info.guild_id);
    if (!guild) throw new Error('the sandbox guild is not in the cache');
    return `${client.user.tag}, guild ${guild.name} with ${guild.channels.cache.size} channels`;
  });
  if (!ready) {
    await client.destroy();
    return;
  }
  await step('fetch guilds, channels and roles', async () => {
    const guilds = await client.guilds.fetch();
    if (!guilds.has(info.guild_id)) throw new Error('the sandbox guild is not listed');
    const guild = await client.guilds.fetch({ guild: info.guild_id, force: true });
    const channels = await guild.channels.fetch();
    const roles = await guild.roles.fetch();
    if (!channels.has(info.channel_id)) throw new Error('the channel is not listed');
    return `${guilds.size} guild(s), ${channels.size} channels, ${roles.size} roles`;
  });
  await step('send a message', async () => {
    channel = await client.channels.fetch(info.channel_id);
    const nonce = String(Date.now());
    sent = await channel.send({ content: 'hello from discord.js', nonce, enforceNonce: true });
    if (sent.content !== 'hello from discord.js') throw new Error(`sent "${sent.content}"`);
    if (sent.author.id !== client.user.id) throw new Error('the message is not the bot\'s');
    if (sent.nonce !== nonce) throw new Error(`nonce ${sent.nonce}, not ${nonce}`);
    // The same nonce again within minutes: Discord answers with the first message.
    const again = await channel.send({ content: 'hello from discord.js', nonce, enforceNonce: true });
    if (again.id !== sent.id) throw new Error(`the repeated nonce made message ${again.id}`);
    return `message ${sent.id}, its nonce echoed and enforced`;
  });
  await step('reply to a member\'s message', async () => {
    const theirs = await memberPosts(client, 'a member says hi');
    const reply = await theirs.reply('hi back');
    if (reply.reference?.messageId !== theirs.id) {
      throw new Error(`the reply references ${reply.reference?.messageId}, not ${theirs.id}`);
    }
    return `reply ${reply.id} to ${theirs.id}`;
  });
  await step('edit its message', async () => {
    if (!sent) throw new Error('nothing was sent');
    const edited = await sent.edit('hello, edited');
    if (edited.content !== 'hello, edited') throw new Error(`content is "${edited.content}"`);
    if (!edited.editedTimestamp) throw new Error('no edited timestamp');
    return `edited at ${edited.editedAt.toISOString()}`;
  });
  await step('add a reaction', async () => {
    if (!sent) throw new Error('nothing was sent');
    const seen = waitFor(client, Events.MessageReactionAdd, (reaction) => reaction.message.id === sent.id);
    const reaction = await sent.react('👍');
    if (!reaction.me) throw new Error('the reaction is not the bot\'s');
    await seen;
    return `${reaction.emoji.name} x${reaction.count}`;
  });
  await step('fetch a message, the history and show typing', async () => {
    if (!sent) throw new Error('nothing was sent');
    const fetched = await channel.messages.fetch({ message: sent.id, force: true });
    const history = await channel.messages.fetch({ limit: 5 });
    if (fetched.id !== sent.id || history.size === 0) throw new Error(`fetched ${fetched.id}, ${history.size} in history`);
    await channel.sendTyping();
    return `message ${fetched.id}, ${history.size} of the history; typing shown`;
  });
  await step('list, remove and clear reactions', async () => {
    if (!sent) throw new Error('nothing was sent');
    const fresh = await channel.messages.fetch({ message: sent.id, force: true });
    const reaction = fresh.reactions.cache.first();
    const users = await reaction.users.fetch();
    if (!users.has(client.user.id)) throw new Error('the bot is not among those who reacted');
    await reaction.users.remove(client.user.id);
    await fresh.react('👍');
    await fresh.reactions.removeAll();
    const after = await channel.messages.fetch({ message: sent.id, force: true });
    if (after.reactions.cache.size !== 0) throw new Error('reactions are left');
    return 'listed, removed, added again and cleared';
  });
  await step('pin and unpin', async () => {
    if (!sent) throw new Error('nothing was sent');
    await sent.pin();
    const pinned = await channel.messages.fetchPinned();
    const ids = pinned.items ? pinned.items.map((p) => p.message.id) : [...pinned.keys()];
    if (!ids.includes(sent.id)) throw new Error('not among the pins');
    await sent.unpin();
    return `pinned among ${ids.length}, unpinned`;
  });
  await step('list and search members, set a nickname', async () => {
    const guild = client.guilds.cache.get(info.guild_id);
    const listed = await guild.members.list({ limit: 100 });
    const member = await guild.members.fetch({ user: info.member_id, force: true });
    const searched = await guild.members.search({ query: member.user.username.slice(0, 2), limit: 5 });
    if (listed.size === 0 || !searched.has(info.member_id)) throw new Error(`${listed.size} listed, ${searched.size} found`);
    await guild.members.me.setNickname('Halcy (js)');
    return `${listed.size} listed, ${searched.size} found, nickname set`;
  });
  await step('open a DM channel', async () => {
    const user = await client.users.fetch(info.member_id);
    const dm = await user.createDM(true);
    return `DM channel ${dm.id}`;
  });
  await step('delete its message', async () => {
    if (!sent) throw new Error('nothing was sent');
    await sent.delete();
    try {
      await channel.messages.fetch({ message: sent.id, force: true });
    } catch (error) {
      if (error.status === 404) return `message ${sent.id} deleted`;
      throw error;
    }
    throw new Error('the message is still there');
  });
  await step('wait out a global 429 and send', async () => {
    if (!channel) throw new Error('no channel');
    const before = await control('GET', '/rest/too-many-requests');
    await control('POST', '/rest/limit-global', { limit: 2, window_ms: 1500 });
    try {
      for (let i = 1; i <= 4; i += 1) await channel.send(`burst ${i}`);
    } finally {
      await control('POST', '/rest/clear-faults');
    }
    const after = await control('GET', '/rest/too-many-requests');
    if (after.global <= before.global) throw new Error('the stand-in sent no 429');
    return `${after.global - before.global} global 429(s) met, all 4 messages sent`;
  });
  await step('resume after the gateway drops', async () => {
    const resumed = waitFor(client, Events.ShardResume);
    await control('POST', '/gateway/drop');
    const [shard, replayed] = await resumed;
    const after = await memberPosts(client, 'still there?');
    return `shard ${shard} resumed (${replayed} replayed), then received message ${after.id}`;
  });
  await step('resume after op 7 Reconnect', async () => {
    const resumed = waitFor(client, Events.ShardResume);
    await control('POST', '/gateway/reconnect');
    await resumed;
    const after = await memberPosts(client, 'and after a reconnect?');
    return `resumed, then received message ${after.id}`;
  });
  await client.destroy();
}

const overall = setTimeout(() => {
  fail('run', 'did not finish within 120 s');
  process.exit(1);
}, 120000);
main()
  .catch((error) => fail('run', error))
  .finally(() => {
    clearTimeout(overall);
    console.log(failed === 0 ? 'PASS discord.js all steps' : `FAIL discord.js ${failed} step(s) failed`);
    process.exit(failed === 0 ? 0 : 1);
  });
